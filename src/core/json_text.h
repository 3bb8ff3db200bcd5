// The exact JSON text forms the program writes: the indented settings file and the one-line
// ASCII form used by the hash state, request bodies and history lines.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/json_fwd.h"

namespace tavorin::core {

// The platform's text line end: "\r\n" on Windows, "\n" elsewhere.
std::string_view platform_eol();

// Indented form: two spaces per level, `"key": value`, members in memory order, non-ASCII
// characters as themselves, `{}`/`[]` for empty containers, lines joined by `eol`, no final
// line end. Throws nlohmann::json::type_error on invalid UTF-8.
std::string json_indented(const Json& value, std::string_view eol = platform_eol());

// One-line form: ", " between members and elements, ": " after keys, every character outside
// ASCII (and U+007F) as a lowercase \u escape, astral characters as surrogate pairs, "/" not
// escaped. The result is pure ASCII. Throws nlohmann::json::type_error on invalid UTF-8.
std::string json_compact_ascii(const Json& value);

// Parses a whole text as JSON (read_json of json_reader.h); throws JsonSyntaxError, a
// std::runtime_error whose description names the byte offset of the fault.
Json parse_json(std::string_view text);

}  // namespace tavorin::core
