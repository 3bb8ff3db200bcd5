// Program constants shared by every subsystem.
#pragma once

#include <string_view>

namespace tavorin::core {

inline constexpr std::string_view APP_NAME = "Tavorin";
// TAVORIN_VERSION comes from the build description, the one place that names the version.
inline constexpr std::string_view VERSION = TAVORIN_VERSION;
inline constexpr std::string_view USER_AGENT = "Tavorin/" TAVORIN_VERSION;

}  // namespace tavorin::core
