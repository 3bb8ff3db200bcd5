// tavorin-cli's console pieces on Windows, under Wine: the wide command line as UTF-8 and the
// process's I/O counters.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "cli/console.h"

namespace fs = std::filesystem;

namespace tavorin::cli {
namespace {

// Run as a child of the test below: writes its UTF-8 arguments, one a line, to the file that
// TAVORIN_ARGS_OUT names.
TEST(CliWindowsConsole, ChildWritesItsArguments) {
  wchar_t out[MAX_PATH + 1];
  // The call returns 0 when the variable is unset, so an ordinary run of the whole suite skips
  // here.
  if (!GetEnvironmentVariableW(L"TAVORIN_ARGS_OUT", out, MAX_PATH + 1))
    GTEST_SKIP() << "only run as the child of ArgumentsFromTheWideCommandLine";
  std::ofstream file{fs::path(out), std::ios::binary};
  // No argc or argv is passed, so the arguments can only come from the process's own command line.
  for (const std::string& a : utf8_arguments(0, nullptr)) file << a << "\n";
}

TEST(CliWindowsConsole, ArgumentsFromTheWideCommandLine) {
  wchar_t exe[MAX_PATH + 1], temp[MAX_PATH + 1];
  GetModuleFileNameW(nullptr, exe, MAX_PATH + 1);
  GetTempPathW(MAX_PATH + 1, temp);
  const fs::path out = fs::path(temp) / ("tavorin-args-" + std::to_string(GetCurrentProcessId()));
  SetEnvironmentVariableW(L"TAVORIN_ARGS_OUT", out.c_str());
  // The quotes keep a path with spaces, and the argument with a space, in one piece. The emoji
  // lies outside the BMP: two UTF-16 units that must become one four-byte UTF-8 sequence.
  std::wstring command = L"\"" + std::wstring(exe) +
                         L"\" --gtest_filter=CliWindowsConsole.ChildWritesItsArguments "
                         L"\"caff\u00e8 \U0001F600\" plain";
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  // CreateProcessW may write into the command line, so it gets the string's mutable buffer. The
  // null environment makes the child inherit TAVORIN_ARGS_OUT.
  ASSERT_TRUE(CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                             &si, &pi));
  EXPECT_EQ(WaitForSingleObject(pi.hProcess, 30000), WAIT_OBJECT_0);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  // Cleared so that a repeated run in this process skips the child test again.
  SetEnvironmentVariableW(L"TAVORIN_ARGS_OUT", nullptr);
  std::ifstream in(out, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Windows normally refuses to delete a file that is still open, so the stream is closed first.
  in.close();
  fs::remove(out);
  // The filter flag is listed too, since the full command line is read, while the program's own
  // path is not.
  EXPECT_EQ(text,
            "--gtest_filter=CliWindowsConsole.ChildWritesItsArguments\n"
            "caff\xC3\xA8 \xF0\x9F\x98\x80\nplain\n");
}

TEST(CliWindowsConsole, IoCountersGrowWithWrites) {
  wchar_t temp[MAX_PATH + 1];
  GetTempPathW(MAX_PATH + 1, temp);
  const fs::path file = fs::path(temp) / ("tavorin-io-" + std::to_string(GetCurrentProcessId()));
  const IoCounters before = process_io_counters();
  {
    // The inner scope closes the stream, so its buffered bytes are written before the second
    // reading.
    std::ofstream out(file, std::ios::binary);
    out << std::string(1 << 20, 'x');
  }
  const IoCounters after = process_io_counters();
  fs::remove(file);
  if (before.written_bytes == 0 && after.written_bytes == 0)
    GTEST_SKIP() << "this system reports no I/O counters";
  // At least 1048576 bytes, not exactly, because the counters cover the whole process.
  EXPECT_GE(after.written_bytes - before.written_bytes, 1 << 20);
}

}  // namespace
}  // namespace tavorin::cli
