// Links on Linux: symbolic links only (the file system has no junctions), which any user may
// make.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "sync/links.h"
#include "sync/path_text.h"

namespace tavorin::sync {

bool is_link(const std::filesystem::path& p) {
  struct stat st {};
  if (::lstat(p.c_str(), &st) != 0) return false;
  return S_ISLNK(st.st_mode);
}

PathKind path_kind(const std::filesystem::path& p) {
  struct stat st {};
  if (::lstat(p.c_str(), &st) != 0) return PathKind::absent;
  return S_ISLNK(st.st_mode) ? PathKind::link : PathKind::present;
}

bool can_make_links() {
  return true;
}

void make_link(const std::filesystem::path& at, const std::string& target) {
  if (::symlink(target.c_str(), at.c_str()) != 0) {
    const int err = errno;
    throw std::runtime_error("cannot make the link " + utf8_text(at) + ": " + std::strerror(err));
  }
}

}  // namespace tavorin::sync
