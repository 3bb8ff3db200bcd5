// Link test on Linux: symbolic links only (the file system has no junctions).
#include <sys/stat.h>

#include "sync/path_text.h"

namespace tavorin::sync {

bool is_link(const std::filesystem::path& p) {
  struct stat st {};
  if (::lstat(p.c_str(), &st) != 0) return false;
  return S_ISLNK(st.st_mode);
}

}  // namespace tavorin::sync
