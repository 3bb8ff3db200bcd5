// Moving aside on Windows: MoveFileExW without replacement, and a handle that shares nothing as
// the proof that no other program has a file open.
#include <windows.h>

#include <stdexcept>

#include "core/long_path.h"
#include "sync/path_text.h"
#include "sync/set_aside.h"

namespace tavorin::sync {

bool rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (MoveFileExW(core::os_path(from).c_str(), core::os_path(to).c_str(), 0)) return true;
  const DWORD err = GetLastError();
  if (err == ERROR_ALREADY_EXISTS || err == ERROR_FILE_EXISTS) return false;
  throw std::runtime_error("cannot rename " + utf8_text(from) + " to " + utf8_text(to) +
                           ": error " + std::to_string(err));
}

bool remove_if_unused(const std::filesystem::path& file, const FileStamp& checked) {
  // No sharing: the open fails while any other program has the file open, and no one can open
  // it while this handle lives.
  HANDLE h = CreateFileW(core::os_path(file).c_str(), DELETE | FILE_READ_ATTRIBUTES, 0, nullptr,
                         OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION info{};
  bool removed = false;
  if (GetFileInformationByHandle(h, &info)) {
    const std::int64_t size = static_cast<std::int64_t>(
        (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow);
    const std::uint64_t ticks =
        (static_cast<std::uint64_t>(info.ftLastWriteTime.dwHighDateTime) << 32) |
        info.ftLastWriteTime.dwLowDateTime;
    constexpr std::uint64_t EPOCH_TICKS = 116444736000000000ull;
    const std::int64_t mtime = static_cast<std::int64_t>(ticks - EPOCH_TICKS) * 100;
    const std::uint64_t id =
        (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    if (id == checked.file_id && size == checked.size && mtime == checked.mtime_ns) {
      FILE_DISPOSITION_INFO dispose{};
      dispose.DeleteFile = TRUE;
      removed = SetFileInformationByHandle(h, FileDispositionInfo, &dispose, sizeof dispose) != 0;
    }
  }
  CloseHandle(h);
  return removed;
}

}  // namespace tavorin::sync
