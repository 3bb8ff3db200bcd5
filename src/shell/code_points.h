// Cutting texts by Unicode code points, as the notification fields require.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tavorin {

// The code points of UTF-8 text; every byte that does not start a valid sequence becomes one
// U+FFFD, so any input gives a valid result.
std::u32string utf8_code_points(std::string_view utf8);
std::string utf8_from_code_points(std::u32string_view code_points);

// The first `max` code points of `utf8` (the whole text when it is shorter), as valid UTF-8.
std::string first_code_points(std::string_view utf8, std::size_t max);

// The first `max_code_points` code points as UTF-16; when characters outside the Basic
// Multilingual Plane make that longer than `max_units` 16-bit units, whole code points are
// dropped from the end until it fits, so a surrogate pair is never split.
std::u16string utf16_within(std::string_view utf8, std::size_t max_code_points,
                            std::size_t max_units);

}  // namespace tavorin
