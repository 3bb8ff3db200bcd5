// Linux: isatty and /proc/self/io (rchar/wchar count file and socket bytes alike).
#include <unistd.h>

#include <fstream>
#include <string>

#include "cli/terminal.h"

namespace tavorin {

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

}  // namespace tavorin
