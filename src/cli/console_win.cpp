// Windows: the wide command line, the console and GetProcessIoCounters.
#include <io.h>
#include <windows.h>

#include <shellapi.h>

#include <cstdio>

#include "cli/console.h"

namespace tavorin {

std::vector<std::string> utf8_arguments(int, char**) {
  SetConsoleOutputCP(CP_UTF8);
  std::vector<std::string> out;
  int count = 0;
  LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (!wide) return out;
  for (int i = 1; i < count; ++i) {
    int n = WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, nullptr, 0, nullptr, nullptr);
    std::string arg(n > 0 ? n - 1 : 0, '\0');
    if (n > 1) WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, arg.data(), n, nullptr, nullptr);
    out.push_back(std::move(arg));
  }
  LocalFree(wide);
  return out;
}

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
