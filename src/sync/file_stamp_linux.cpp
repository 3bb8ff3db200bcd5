// File stamps on Linux: one stat, links followed.
#include <sys/stat.h>

#include "sync/scan.h"

namespace tavorin::sync {

FileStamp file_stamp(const std::filesystem::path& p) {
  struct stat st {};
  FileStamp stamp;
  if (::stat(p.c_str(), &st) != 0) return stamp;
  stamp.ok = true;
  stamp.size = static_cast<std::int64_t>(st.st_size);
  stamp.mtime_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  stamp.file_id = static_cast<std::uint64_t>(st.st_ino);
  stamp.executable = (st.st_mode & S_IXUSR) != 0;
  return stamp;
}

}  // namespace tavorin::sync
