// Windows: the console handle and GetProcessIoCounters.
#include <io.h>
#include <windows.h>

#include <cstdio>

#include "cli/terminal.h"

namespace tavorin {

bool stderr_is_terminal() {
  return _isatty(_fileno(stderr)) != 0;
}

IoCounters process_io_counters() {
  IoCounters c;
  IO_COUNTERS io{};
  if (GetProcessIoCounters(GetCurrentProcess(), &io)) {
    c.read_bytes = static_cast<std::int64_t>(io.ReadTransferCount);
    c.written_bytes = static_cast<std::int64_t>(io.WriteTransferCount);
  }
  return c;
}

}  // namespace tavorin
