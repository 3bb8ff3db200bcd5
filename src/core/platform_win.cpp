// Windows side of the platform layer: %APPDATA%, %USERPROFILE%, GetFullPathNameW,
// the DNS host name and GetModuleFileNameW.
#include <windows.h>

#include <userenv.h>

#include <string>
#include <system_error>
#include <vector>

#include "core/long_path.h"
#include "core/platform.h"
#include "core/utf16_win.h"

namespace tavorin::core {
namespace {

// The variable's value; "" when it is not set (or set to an empty text).
std::wstring env(const wchar_t* name) {
  std::vector<wchar_t> buf(256);
  for (;;) {
    DWORD n = GetEnvironmentVariableW(name, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return {};
    // On success n leaves out the terminator and is below the buffer size; when the buffer is too
    // small n is the size needed, terminator included. The loop asks again because the value may
    // have grown in between.
    if (n < buf.size()) return std::wstring(buf.data(), n);
    buf.resize(n);
  }
}

// "C:\" and "\\server\share\" are roots and keep their final separator.
bool is_root(const std::wstring& p) {
  if (p.size() == 3 && p[1] == L':' && p[2] == L'\\') return true;
  if (p.rfind(L"\\\\", 0) == 0) {
    std::size_t server_end = p.find(L'\\', 2);
    if (server_end == std::wstring::npos) return true;
    std::size_t share_end = p.find(L'\\', server_end + 1);
    return share_end == std::wstring::npos || share_end == p.size() - 1;
  }
  return false;
}

}  // namespace

std::filesystem::path home_dir() {
  if (std::wstring profile = env(L"USERPROFILE"); !profile.empty()) return profile;
  std::wstring drive = env(L"HOMEDRIVE"), path = env(L"HOMEPATH");
  if (!path.empty()) return drive + path;
  HANDLE token = nullptr;
  if (OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
    wchar_t buf[MAX_PATH + 1] = {};
    // One less than the buffer holds, so the last element stays zero.
    DWORD size = MAX_PATH;
    BOOL ok = GetUserProfileDirectoryW(token, buf, &size);
    CloseHandle(token);
    if (ok) return std::wstring(buf);
  }
  return L"C:\\";
}

std::filesystem::path settings_dir() {
  if (std::wstring appdata = env(L"APPDATA"); !appdata.empty())
    return std::filesystem::path(appdata) / L"tavorin";
  return home_dir() / L"tavorin";
}

std::filesystem::path absolute_path(const std::filesystem::path& p) {
  const std::wstring in = p.wstring();
  if (in.empty()) return p;
  std::vector<wchar_t> buf(MAX_PATH + 1);
  DWORD n = 0;
  for (;;) {
    n = GetFullPathNameW(in.c_str(), static_cast<DWORD>(buf.size()), buf.data(), nullptr);
    if (n == 0) return p;
    if (n < buf.size()) break;
    buf.resize(n + 1);
  }
  std::wstring full(buf.data(), n);
  // A root must keep its separator, because "C:" alone means the current folder of that drive.
  if (full.size() > 1 && full.back() == L'\\' && !is_root(full)) full.pop_back();
  return full;
}

std::filesystem::path os_path(const std::filesystem::path& p) {
  if (p.native().size() < LONG_PATH_FROM) return p;
  // absolute_path goes first because it resolves "." and "..", which the extended form would take
  // as literal names.
  return extended_length_form(absolute_path(p).native());
}

bool path_exists(const std::filesystem::path& p) {
  return GetFileAttributesW(os_path(p).c_str()) != INVALID_FILE_ATTRIBUTES;
}

void create_folders(const std::filesystem::path& dir) {
  const DWORD attributes = GetFileAttributesW(os_path(dir).c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES) {
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) return;
    throw std::filesystem::filesystem_error("cannot create the folder", dir,
                                            std::make_error_code(std::errc::not_a_directory));
  }
  const std::filesystem::path parent = dir.parent_path();
  if (!parent.empty() && parent != dir && parent.has_relative_path()) create_folders(parent);
  // Another process may create the folder after the check above, so finding it there now is no
  // failure.
  if (!CreateDirectoryW(os_path(dir).c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
    throw std::filesystem::filesystem_error(
        "cannot create the folder", dir,
        std::error_code(static_cast<int>(GetLastError()), std::system_category()));
  }
}

std::string host_name() {
  DWORD size = 0;
  // This call is meant to fail: with no buffer it only stores the needed length, terminator
  // included, in size.
  GetComputerNameExW(ComputerNameDnsHostname, nullptr, &size);
  if (size == 0) return {};
  std::vector<wchar_t> buf(size + 1);
  if (!GetComputerNameExW(ComputerNameDnsHostname, buf.data(), &size)) return {};
  // After the successful call size no longer counts the terminator, so it is the length of the
  // name.
  return to_utf8(std::wstring(buf.data(), size));
}

std::filesystem::path program_path() {
  std::vector<wchar_t> buf(MAX_PATH + 1);
  for (;;) {
    DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return {};
    // A buffer that is too small gets a truncated path and no hint of the size needed, so a full
    // buffer counts as truncated and is doubled.
    if (n < buf.size() - 1) return std::wstring(buf.data(), n);
    buf.resize(buf.size() * 2);
  }
}

void forbid_session_bus_autolaunch() {}

bool has_session_bus() {
  return true;
}

}  // namespace tavorin::core
