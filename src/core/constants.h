// Program constants shared by every subsystem.
#pragma once

#include <string_view>

namespace tavorin {

inline constexpr std::string_view APP_NAME = "Tavorin";
inline constexpr std::string_view VERSION = "2.2.0";
inline constexpr std::string_view USER_AGENT = "Tavorin/2.2.0";

}  // namespace tavorin
