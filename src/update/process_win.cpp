// Windows side of the process start: the command line of this process and CreateProcessW.
#include <windows.h>

#include <shellapi.h>

#include <stdexcept>
#include <system_error>

#include "update/process.h"

namespace tavorin {
namespace {

std::string utf8(const wchar_t* text, int length) {
  if (length == 0) return {};
  int size = WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, length, out.data(), size, nullptr, nullptr);
  return out;
}

std::wstring wide(const std::string& text) {
  if (text.empty()) return {};
  int length = static_cast<int>(text.size());
  int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), length, nullptr, 0);
  std::wstring out(static_cast<std::size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), length, out.data(), size);
  return out;
}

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
  for (int i = 1; i < argc; ++i) args.push_back(utf8(argv[i], static_cast<int>(wcslen(argv[i]))));
  LocalFree(argv);
  return args;
}

void start_detached_process(const std::filesystem::path& exe,
                            const std::vector<std::string>& arguments) {
  const std::wstring program = exe.wstring();
  std::wstring line = wide(
      windows_command_line(utf8(program.c_str(), static_cast<int>(program.size())), arguments));
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                      &startup, &process))
    throw std::runtime_error("cannot start " + exe.string() + ": " +
                             system_message(GetLastError()));
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
}

}  // namespace tavorin
