// Program constants shared by every subsystem.
#pragma once

#include <cstdint>
#include <string_view>

namespace tavorin::core {

inline constexpr std::string_view APP_NAME = "Tavorin";
// Defined in a source the build generates from the build description, the one place that names
// the version, so a new version recompiles that file alone.
extern const std::string_view VERSION;
extern const std::string_view USER_AGENT;  // "Tavorin/" and the version

// The largest file the whole-file requests carry (/push, /fetch, /pull): a client or server that
// moves files in pieces only goes past it with a peer that says it does too.
inline constexpr std::int64_t WHOLE_FILE_MAX_SIZE = 52428800;

}  // namespace tavorin::core
