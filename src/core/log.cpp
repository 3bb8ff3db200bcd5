// The log: one mutex-guarded appender to app.log, copied to stderr, rotated at a size.
#include "core/log.h"

#include <cstdio>
#include <ctime>
#include <fstream>
#include <iostream>
#include <mutex>
#include <string>
#include <unordered_set>

#include "core/json_text.h"
#include "core/local_time.h"
#include "core/private_files.h"

namespace tavorin::core::log {
namespace {

struct LogState {
  std::mutex lock;
  std::ofstream file;
  std::filesystem::path path;
  std::uintmax_t size = 0;        // of the open file, as far as this process wrote it
  std::uintmax_t next_check = 0;  // the size at which rotation is tried (again)
  std::uintmax_t rotate_at = LOG_ROTATE_BYTES;
  bool copy_to_stderr = true;
  bool time_on_stderr = true;
  std::unordered_set<std::string> said;  // the messages written through *_once
};

constexpr std::size_t REMEMBERED_MESSAGES = 10000;

void open_locked(LogState& s) {
  s.file.clear();
  if (s.path.empty()) return;
  s.file.open(s.path, std::ios::out | std::ios::app | std::ios::binary);
  // The log names every project path: its owner's alone, before a line is written (a rotated
  // one's successor too).
  make_private(s.path);
  std::error_code ec;
  s.size = std::filesystem::file_size(s.path, ec);
  if (ec) s.size = 0;
  s.next_check = s.rotate_at;
}

// Moves app.log to app.log.1 once it has reached the size. Another process appending to the
// same file (tavorin-cli beside the app) may hold it open where that blocks the rename: then
// this one tries again after another tenth of the size.
void rotate_if_due(LogState& s) {
  if (s.path.empty() || s.size < s.next_check) return;
  s.file.close();
  std::filesystem::path older = s.path;
  older += ".1";
  std::error_code ec;
  std::filesystem::rename(s.path, older, ec);
  open_locked(s);
  if (ec) s.next_check = s.size + s.rotate_at / 10;
}

LogState& state() {
  static LogState s;
  return s;
}

void write_line(std::string_view message) {
  try {
    LogState& s = state();
    // The time is read under the lock, so the lines of several threads stay in time order.
    std::lock_guard guard(s.lock);
    std::string line = local_time_text("%H:%M:%S");
    line.push_back(' ');
    const std::size_t time_length = line.size();
    line.append(message);
    line.append(platform_eol());
    if (s.file.is_open()) {
      s.file.write(line.data(), static_cast<std::streamsize>(line.size()));
      s.file.flush();
      s.size += line.size();
      rotate_if_due(s);
    }
    if (s.copy_to_stderr) {
      const std::size_t from = s.time_on_stderr ? 0 : time_length;
#ifdef _WIN32
      // stderr is a text-mode stream there and turns "\n" into CR LF itself.
      std::fwrite(line.data() + from, 1, line.size() - platform_eol().size() - from, stderr);
      std::fputc('\n', stderr);
#else
      std::fwrite(line.data() + from, 1, line.size() - from, stderr);
#endif
      std::fflush(stderr);
    }
  } catch (...) {
    // A log that cannot be written must never take the program down.
  }
}

// True the first time this run meets `message`.
bool first_time(std::string_view message) {
  try {
    LogState& s = state();
    std::lock_guard guard(s.lock);
    std::string key(message);
    if (s.said.contains(key)) return false;
    if (s.said.size() < REMEMBERED_MESSAGES) s.said.insert(std::move(key));
  } catch (...) {
  }
  return true;
}

}  // namespace

void open(const std::filesystem::path& file) {
  LogState& s = state();
  std::lock_guard guard(s.lock);
  if (s.file.is_open()) s.file.close();
  s.path = file;
  open_locked(s);
  rotate_if_due(s);
}

void set_rotate_size_for_tests(std::uintmax_t bytes) {
  LogState& s = state();
  std::lock_guard guard(s.lock);
  s.rotate_at = bytes;
  s.next_check = bytes;
}

void warning_once(std::string_view message) {
  if (first_time(message)) write_line(message);
}
void error_once(std::string_view message) {
  if (first_time(message)) write_line(message);
}

void set_stderr_copy(bool on) {
  LogState& s = state();
  std::lock_guard guard(s.lock);
  s.copy_to_stderr = on;
}

void set_stderr_time(bool on) {
  LogState& s = state();
  std::lock_guard guard(s.lock);
  s.time_on_stderr = on;
}

void info(std::string_view message) {
  write_line(message);
}
void warning(std::string_view message) {
  write_line(message);
}
void error(std::string_view message) {
  write_line(message);
}

}  // namespace tavorin::core::log
