// Cutting texts by Unicode code points, as the notification fields require.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "core/utf8.h"

namespace tavorin::shell {

// The first `max_code_points` code points as UTF-16; when characters outside the Basic
// Multilingual Plane make that longer than `max_units` 16-bit units, whole code points are
// dropped from the end until it fits, so a surrogate pair is never split.
std::u16string utf16_within(std::string_view utf8, std::size_t max_code_points,
                            std::size_t max_units);

}  // namespace tavorin::shell
