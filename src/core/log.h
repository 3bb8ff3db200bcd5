// The program's one log: "%H:%M:%S message" lines appended to app.log and copied to stderr.
// app.log is rotated at LOG_ROTATE_BYTES: it becomes app.log.1 (replacing the one before) and
// a new app.log begins, so a program running for months holds at most about twice that on disk.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

namespace tavorin::core::log {

inline constexpr std::uintmax_t LOG_ROTATE_BYTES = 4 * 1024 * 1024;

// Opens `file` for appending (created when absent). Until it is called, lines go to stderr
// only. Calling it again switches to the new file (tests use this); an empty path closes the
// file, and lines go to stderr only again. Never throws.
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

// The same, but a message this run of the program has already written is not written again: a
// failure that repeats at every auto-sync pass is said once, with its path. Past 10000 distinct
// messages they are no longer remembered and each is written. Thread-safe; never throws.
void warning_once(std::string_view message);
void error_once(std::string_view message);

// Test seam: the size at which the log is rotated (LOG_ROTATE_BYTES by default).
void set_rotate_size_for_tests(std::uintmax_t bytes);

}  // namespace tavorin::core::log
