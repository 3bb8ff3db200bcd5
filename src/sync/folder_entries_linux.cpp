// Folder entries on Linux: the types readdir gives, a stat only where it gives none.
#include "sync/folder_entries.h"

#include <system_error>

namespace fs = std::filesystem;

namespace tavorin::sync {

std::vector<FolderEntry> folder_entries(const fs::path& dir) {
  std::vector<FolderEntry> entries;
  std::error_code ec;
  fs::directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec);
  if (ec) return entries;
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    const fs::file_status st = it->symlink_status(ec);
    if (ec) continue;
    entries.push_back(
        {it->path(), fs::is_directory(st), fs::is_symlink(st), fs::is_regular_file(st), {}});
  }
  return entries;
}

}  // namespace tavorin::sync
