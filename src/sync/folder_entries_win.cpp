// Folder entries on Windows: GetFileInformationByHandleEx(FileIdBothDirectoryInfo) on one
// handle to the folder. Each record carries the attributes, the size, the last-write time and
// the file ID, so a file is opened only when its content must be read (a virus scanner then
// sees one open per changed file, not one per file). Only a reparse point is looked at again
// (is_link): whether it leads elsewhere (a name surrogate) or is the file it stands for.
#include <windows.h>

#include <cstdint>

#include "core/long_path.h"
#include "sync/folder_entries.h"
#include "sync/path_text.h"

namespace tavorin::sync {
namespace {

// 100 ns ticks since 1601 to nanoseconds since 1970, as file_stamp gives them.
std::int64_t unix_ns(const LARGE_INTEGER& ticks) {
  constexpr std::int64_t EPOCH_TICKS = 116444736000000000ll;
  return (ticks.QuadPart - EPOCH_TICKS) * 100;
}

FolderEntry entry_of(const std::filesystem::path& dir, const FILE_ID_BOTH_DIR_INFO& info,
                     std::wstring_view name) {
  FolderEntry entry;
  entry.path = dir / std::wstring(name);
  const DWORD attributes = info.FileAttributes;
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    // Only a name surrogate (symbolic link, junction) leads elsewhere; other reparse points
    // (deduplicated or cloud files) are the files they stand for, stamped through the file.
    entry.link = is_link(entry.path);
    entry.directory = !entry.link && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    entry.regular = !entry.link && !entry.directory;
    return entry;
  }
  entry.directory = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  entry.regular = !entry.directory && (attributes & FILE_ATTRIBUTE_DEVICE) == 0;
  if (entry.regular) {
    entry.stamp.ok = true;
    entry.stamp.size = info.EndOfFile.QuadPart;
    entry.stamp.mtime_ns = unix_ns(info.LastWriteTime);
    entry.stamp.file_id = static_cast<std::uint64_t>(info.FileId.QuadPart);
  }
  return entry;
}

}  // namespace

std::vector<FolderEntry> folder_entries(const std::filesystem::path& dir, bool) {
  std::vector<FolderEntry> entries;
  const HANDLE folder = CreateFileW(core::os_path(dir).c_str(), FILE_LIST_DIRECTORY,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (folder == INVALID_HANDLE_VALUE) return entries;
  // 64 KiB holds some hundreds of records a call; LONGLONG keeps them 8-byte aligned.
  std::vector<LONGLONG> buffer(64 * 1024 / sizeof(LONGLONG));
  const auto bytes = static_cast<DWORD>(buffer.size() * sizeof(LONGLONG));
  // The calls go on until ERROR_NO_MORE_FILES; another error ends the listing where it stands.
  while (GetFileInformationByHandleEx(folder, FileIdBothDirectoryInfo, buffer.data(), bytes)) {
    const auto* base = reinterpret_cast<const BYTE*>(buffer.data());
    for (DWORD offset = 0;;) {
      const auto& info = *reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(base + offset);
      const std::wstring_view name(info.FileName, info.FileNameLength / sizeof(WCHAR));
      if (name != L"." && name != L"..") entries.push_back(entry_of(dir, info, name));
      if (info.NextEntryOffset == 0) break;
      offset += info.NextEntryOffset;
    }
  }
  CloseHandle(folder);
  return entries;
}

}  // namespace tavorin::sync
