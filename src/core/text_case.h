// Case-blind matching of user-typed text: the Unicode lower-case mapping and white-space trim.
#pragma once

#include <string>
#include <string_view>

namespace tavorin::core {

// Every code point mapped to its lower case by the Unicode character database's default
// (context-free) mapping: "À" -> "à", "Σ" -> "σ", "İ" -> "i" + U+0307. A byte that starts no
// valid UTF-8 sequence becomes U+FFFD, so the result is always valid UTF-8.
std::u32string lower_case(std::string_view utf8);

// The text without the Unicode white space (tabs, line breaks, spaces, no-break spaces, the
// ideographic space, ...) at either end.
std::u32string trimmed(std::u32string_view text);

}  // namespace tavorin::core
