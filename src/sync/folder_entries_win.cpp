// Folder entries on Windows: FindFirstFileExW, whose records carry the attributes and the
// reparse tag, so no entry is opened.
#include <windows.h>

#include "core/long_path.h"
#include "sync/folder_entries.h"

namespace tavorin::sync {

std::vector<FolderEntry> folder_entries(const std::filesystem::path& dir) {
  std::vector<FolderEntry> entries;
  const std::filesystem::path pattern = core::os_path(dir / L"*");
  WIN32_FIND_DATAW data;
  const HANDLE find = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &data,
                                       FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
  if (find == INVALID_HANDLE_VALUE) return entries;
  do {
    const std::wstring_view name = data.cFileName;
    if (name == L"." || name == L"..") continue;
    FolderEntry entry;
    entry.path = dir / data.cFileName;
    const DWORD attributes = data.dwFileAttributes;
    // Only a name surrogate (symbolic link, junction) leads elsewhere; other reparse points
    // (deduplicated or cloud files) are the files they stand for.
    entry.link = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
                 IsReparseTagNameSurrogate(data.dwReserved0);
    entry.directory = !entry.link && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    entry.regular = !entry.link && !entry.directory && (attributes & FILE_ATTRIBUTE_DEVICE) == 0;
    entries.push_back(std::move(entry));
  } while (FindNextFileW(find, &data));
  FindClose(find);
  return entries;
}

}  // namespace tavorin::sync
