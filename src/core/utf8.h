// UTF-8 decoding and encoding, strict: overlong forms, surrogates and values past U+10FFFF are
// not UTF-8.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tavorin::core {

inline constexpr char32_t NOT_UTF8 = 0xFFFFFFFF;

// The code point of the sequence at text[i], with i moved past it; NOT_UTF8, with i moved past
// one byte, when no valid sequence starts there. i < text.size() is the caller's to check.
char32_t decode_utf8(std::string_view text, std::size_t& i);

bool is_valid_utf8(std::string_view text);

// The code points of a text; every byte that starts no valid sequence becomes one U+FFFD.
std::u32string utf8_code_points(std::string_view text);
std::string utf8_from_code_points(std::u32string_view code_points);
std::u16string utf16_from_code_points(std::u32string_view code_points);

// The first `max` code points of a text (all of it when shorter), as valid UTF-8.
std::string first_code_points(std::string_view text, std::size_t max);

}  // namespace tavorin::core
