// Windows: the wide command line, the console and GetProcessIoCounters.
#include <io.h>
#include <windows.h>

#include <shellapi.h>

#include <atomic>
#include <cstdio>

#include "cli/console.h"
#include "core/utf16_win.h"

namespace tavorin::cli {

namespace {

// The console handler's signature leaves no room for a context argument, so the callable is kept
// here, where `on_console_event` can reach it.
std::function<void()>& stop_call() {
  static std::function<void()> stop;
  return stop;
}

std::atomic<bool> stop_called{false};

// The system runs it on a thread of its own.
BOOL WINAPI on_console_event(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT) {
    return FALSE;
  }
  // The atomic exchange lets just the first event run the callable. A second Ctrl+C finds the flag
  // already set, does nothing and still returns TRUE, so the default handler does not end the
  // process.
  if (!stop_called.exchange(true)) stop_call()();
  return TRUE;
}

}  // namespace

void on_stop_request(std::function<void()> stop) {
  // Stored before the handler is registered: an event may arrive right afterwards, and calling an
  // empty `std::function` throws.
  stop_call() = std::move(stop);
  SetConsoleCtrlHandler(on_console_event, TRUE);
}

std::vector<std::string> utf8_arguments(int, char**) {
  SetConsoleOutputCP(CP_UTF8);
  std::vector<std::string> out;
  int count = 0;
  LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (!wide) return out;
  for (int i = 1; i < count; ++i) {
    out.push_back(core::to_utf8(wide[i]));
  }
  // The array and its strings are one allocation, released by this single call once every argument
  // has been converted.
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

}  // namespace tavorin::cli
