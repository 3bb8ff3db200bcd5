// Windows side of the process start: the command line of this process and CreateProcessW.
#include <windows.h>

#include <shellapi.h>

#include <stdexcept>
#include <system_error>

#include "core/utf16_win.h"
#include "update/process.h"

namespace tavorin::update {
namespace {

std::string system_message(DWORD code) {
  return std::system_category().message(static_cast<int>(code));
}

}  // namespace

std::vector<std::string> program_arguments() {
  int argc = 0;
  LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (!argv)
    throw std::runtime_error("cannot read the command line: " + system_message(GetLastError()));
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.push_back(core::to_utf8(argv[i]));
  // The pointers and the strings they point to share one block, so a single LocalFree releases
  // them all, after the loop has copied each.
  LocalFree(argv);
  return args;
}

void start_detached_process(const std::filesystem::path& exe,
                            const std::vector<std::string>& arguments) {
  const std::wstring program = exe.wstring();
  // Not const: CreateProcessW may write into the command line buffer it is given.
  std::wstring line = core::to_wide(windows_command_line(core::to_utf8(program), arguments));
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  // Passing the program path separately means Windows need not work it out from the command line.
  // FALSE keeps inheritable handles from reaching the new process.
  if (!CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                      &startup, &process))
    throw std::runtime_error("cannot start " + exe.string() + ": " +
                             system_message(GetLastError()));
  // Closing these handles does not end the new process; it only drops this process's references to
  // it.
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
}

}  // namespace tavorin::update
