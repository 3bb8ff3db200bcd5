// The Recycle Bin: the shell's own delete with undo allowed, and only on a drive that has a
// Recycle Bin (elsewhere the shell would destroy the file instead).
#include <windows.h>
// after windows.h
#include <shellapi.h>

#include <stdexcept>
#include <string>

#include "core/utf16_win.h"
#include "sync/path_text.h"
#include "sync/trash.h"

namespace fs = std::filesystem;

namespace tavorin::sync {

fs::path home_trash() {
  return {};
}

void move_to_trash(const fs::path& given) {
  std::wstring full(MAX_PATH, L'\0');
  DWORD n = GetFullPathNameW(given.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
  if (n >= full.size()) {
    full.resize(n);
    n = GetFullPathNameW(given.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
  }
  if (n == 0) {
    throw std::runtime_error("cannot trash " + utf8_text(given) + ": " +
                             core::system_error_text(GetLastError()));
  }
  full.resize(n);
  if (GetFileAttributesW(full.c_str()) == INVALID_FILE_ATTRIBUTES) {
    throw std::runtime_error("cannot trash " + utf8_text(given) + ": " +
                             core::system_error_text(GetLastError()));
  }
  // A drive without a Recycle Bin (a network share, a removable disk) answers with an error.
  std::wstring root(MAX_PATH, L'\0');
  if (!GetVolumePathNameW(full.c_str(), root.data(), static_cast<DWORD>(root.size()))) {
    throw std::runtime_error("cannot trash " + utf8_text(given) + ": " +
                             core::system_error_text(GetLastError()));
  }
  root.resize(wcslen(root.c_str()));
  SHQUERYRBINFO bin{};
  bin.cbSize = sizeof bin;
  if (FAILED(SHQueryRecycleBinW(root.c_str(), &bin))) {
    throw std::runtime_error("cannot trash " + utf8_text(given) + ": the drive " +
                             core::to_utf8(root) + " has no Recycle Bin");
  }
  std::wstring from = full;
  from.push_back(L'\0');  // the list ends with an empty name
  SHFILEOPSTRUCTW op{};
  op.wFunc = FO_DELETE;
  op.pFrom = from.c_str();
  op.fFlags = FOF_ALLOWUNDO | FOF_NOCONFIRMATION | FOF_NOERRORUI | FOF_SILENT;
  const int result = SHFileOperationW(&op);
  if (result != 0 || op.fAnyOperationsAborted) {
    throw std::runtime_error("cannot move " + utf8_text(given) +
                             " to the Recycle Bin: shell error " + std::to_string(result));
  }
  if (GetFileAttributesW(full.c_str()) != INVALID_FILE_ATTRIBUTES) {
    throw std::runtime_error("cannot move " + utf8_text(given) + " to the Recycle Bin");
  }
}

}  // namespace tavorin::sync
