// What tavorin-cli asks of its console and its process: the arguments as UTF-8, whether
// standard error is a terminal, and how many bytes the process has read and written so far.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace tavorin::cli {

// The command line after the program name, in UTF-8 (Windows: from the wide command line, and
// the console switched to UTF-8 output).
std::vector<std::string> utf8_arguments(int argc, char** argv);

bool stderr_is_terminal();

struct IoCounters {
  std::int64_t read_bytes = 0;
  std::int64_t written_bytes = 0;
};

// From now on Ctrl+C and, on Linux, SIGTERM call `stop` (on a thread of their own, never in a
// signal handler) instead of ending the process; the first call wins. Call it before starting
// any thread.
void on_stop_request(std::function<void()> stop);

// This process's file I/O so far (Linux: read/write calls, sockets aside); zeros when the
// system does not tell.
IoCounters process_io_counters();

}  // namespace tavorin::cli
