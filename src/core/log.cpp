// The log: one mutex-guarded appender to app.log, copied to stderr.
#include "core/log.h"

#include <cstdio>
#include <ctime>
#include <fstream>
#include <iostream>
#include <mutex>
#include <string>

#include "core/json_text.h"
#include "core/local_time.h"
#include "core/private_files.h"

namespace tavorin::core::log {
namespace {

struct LogState {
  std::mutex lock;
  std::ofstream file;
  bool copy_to_stderr = true;
  bool time_on_stderr = true;
};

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

}  // namespace

void open(const std::filesystem::path& file) {
  LogState& s = state();
  std::lock_guard guard(s.lock);
  if (s.file.is_open()) s.file.close();
  s.file.clear();
  s.file.open(file, std::ios::out | std::ios::app | std::ios::binary);
  // The log names every project path: its owner's alone, before a line is written.
  make_private(file);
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
