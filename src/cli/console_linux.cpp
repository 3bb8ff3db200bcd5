// Linux: arguments as they are, isatty, and /proc/self/io.
#include <unistd.h>

#include <fstream>
#include <string>

#include "cli/console.h"

namespace tavorin::cli {

std::vector<std::string> utf8_arguments(int argc, char** argv) {
  return std::vector<std::string>(argv + 1, argv + argc);
}

bool stderr_is_terminal() {
  return ::isatty(STDERR_FILENO) == 1;
}

IoCounters process_io_counters() {
  IoCounters c;
  std::ifstream in("/proc/self/io");
  std::string key;
  std::int64_t value = 0;
  while (in >> key >> value) {
    if (key == "rchar:")
      c.read_bytes = value;
    else if (key == "wchar:")
      c.written_bytes = value;
  }
  return c;
}

}  // namespace tavorin::cli
