// The program's one log: "%H:%M:%S message" lines appended to app.log and copied to stderr.
#pragma once

#include <filesystem>
#include <string_view>

namespace tavorin::core::log {

// Opens `file` for appending (created when absent). Until it is called, lines go to stderr
// only. Calling it again switches to the new file (tests use this). Never throws.
void open(const std::filesystem::path& file);

// Stops copying lines to stderr (tests that produce many lines use it). Default: on.
void set_stderr_copy(bool on);

// Leaves the time out of the stderr copy, for a stream that stamps lines itself (the systemd
// journal). Default: on.
void set_stderr_time(bool on);

// Each writes one line: local time "%H:%M:%S", one blank, the message, the platform line end.
// Thread-safe; never throws.
void info(std::string_view message);
void warning(std::string_view message);
void error(std::string_view message);

}  // namespace tavorin::core::log
