// A strict JSON reader. It accepts exactly what RFC 8259 allows (UTF-8 checked, surrogate pairs
// joined, no trailing text) and builds the same value the JSON library would; it exists because
// push bodies and pull replies are mostly a few long Base64 texts, which it copies in large runs
// where the library's lexer handles them a byte at a time.
#pragma once

#include <stdexcept>
#include <string_view>

#include "core/json_fwd.h"

namespace tavorin::core {

struct JsonSyntaxError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

inline constexpr int MAX_JSON_DEPTH = 64;

// Throws JsonSyntaxError naming the byte offset of the fault; nesting deeper than
// MAX_JSON_DEPTH is refused. Duplicate keys: the last value wins, at the first key's place.
Json read_json(std::string_view text);

}  // namespace tavorin::core
