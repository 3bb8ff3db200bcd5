// File stamps on Windows: size, last-write time and file index of the file a path names.
#include <windows.h>

#include "core/atomic_file.h"
#include "core/long_path.h"
#include "sync/scan.h"

namespace tavorin::sync {

FileStamp file_stamp(const std::filesystem::path& p) {
  FileStamp stamp;
  // Attribute access only, shared with every writer: the stamp never disturbs the file's user.
  HANDLE h = CreateFileW(core::os_path(p).c_str(), FILE_READ_ATTRIBUTES,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return stamp;
  core::WrittenBeside read;
  stamp.ok = core::read_handle_stamp(h, read);
  CloseHandle(h);
  if (!stamp.ok) return stamp;
  stamp.size = read.size;
  stamp.mtime_ns = read.mtime_ns;
  stamp.file_id = read.file_id;
  return stamp;
}

bool set_file_time(const std::filesystem::path& p, std::int64_t mtime_ns) {
  constexpr std::int64_t EPOCH_TICKS = 116444736000000000ll;
  const std::int64_t ticks = mtime_ns / 100 + EPOCH_TICKS;  // to the 100 ns the disk keeps
  if (ticks < 0) return false;
  HANDLE h = CreateFileW(core::os_path(p).c_str(), FILE_WRITE_ATTRIBUTES,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  FILETIME written{};
  written.dwLowDateTime = static_cast<DWORD>(static_cast<std::uint64_t>(ticks) & 0xffffffffu);
  written.dwHighDateTime = static_cast<DWORD>(static_cast<std::uint64_t>(ticks) >> 32);
  const bool ok = SetFileTime(h, nullptr, nullptr, &written) != 0;
  CloseHandle(h);
  return ok;
}

}  // namespace tavorin::sync
