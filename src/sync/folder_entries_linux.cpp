// Folder entries on Linux: the types readdir gives, a stat only where it gives none, and for a
// regular file the one stat that gives its stamp as well.
#include "sync/folder_entries.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cstring>

namespace fs = std::filesystem;

namespace tavorin::sync {
namespace {

FileStamp stamp_of(const struct stat& st) {
  FileStamp stamp;
  stamp.ok = true;
  stamp.size = static_cast<std::int64_t>(st.st_size);
  stamp.mtime_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  stamp.file_id = static_cast<std::uint64_t>(st.st_ino);
  stamp.executable = (st.st_mode & S_IXUSR) != 0;
  return stamp;
}

}  // namespace

std::vector<FolderEntry> folder_entries(const fs::path& dir, bool stamps) {
  std::vector<FolderEntry> entries;
  DIR* d = ::opendir(dir.c_str());
  if (!d) return entries;
  const int fd = ::dirfd(d);
  while (const dirent* e = ::readdir(d)) {
    const char* name = e->d_name;
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
    FolderEntry entry;
    entry.path = dir / name;
    unsigned char type = e->d_type;
    struct stat st {};
    bool stated = false;
    if (type == DT_UNKNOWN || (type == DT_REG && stamps)) {
      // Relative to the open folder: no walk of the whole path again.
      if (::fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      stated = true;
      type = S_ISDIR(st.st_mode)   ? DT_DIR
             : S_ISLNK(st.st_mode) ? DT_LNK
             : S_ISREG(st.st_mode) ? DT_REG
                                   : DT_UNKNOWN;
    }
    entry.directory = type == DT_DIR;
    entry.link = type == DT_LNK;
    entry.regular = type == DT_REG;
    if (entry.regular && stated && stamps) entry.stamp = stamp_of(st);
    entries.push_back(std::move(entry));
  }
  ::closedir(d);
  return entries;
}

}  // namespace tavorin::sync
