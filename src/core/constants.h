// Program constants shared by every subsystem.
#pragma once

#include <string_view>

namespace tavorin::core {

inline constexpr std::string_view APP_NAME = "Tavorin";
// Defined in a source the build generates from the build description, the one place that names
// the version, so a new version recompiles that file alone.
extern const std::string_view VERSION;
extern const std::string_view USER_AGENT;  // "Tavorin/" and the version

}  // namespace tavorin::core
