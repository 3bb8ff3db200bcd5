// Link test on Windows: symbolic links, junctions and every other name-surrogate reparse point
// (the ones that redirect a path elsewhere).
#include <windows.h>

#include <stdexcept>

#include "core/long_path.h"
#include "sync/links.h"
#include "sync/path_text.h"

namespace tavorin::sync {

PathKind path_kind(const std::filesystem::path& p) {
  const std::filesystem::path at = core::os_path(p);
  const DWORD attributes = GetFileAttributesW(at.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return PathKind::absent;
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) return PathKind::present;
  WIN32_FIND_DATAW data;
  const HANDLE find = FindFirstFileW(at.c_str(), &data);
  if (find == INVALID_HANDLE_VALUE)
    return PathKind::link;  // a reparse point we cannot read: not safe
  FindClose(find);
  return IsReparseTagNameSurrogate(data.dwReserved0) != 0 ? PathKind::link : PathKind::present;
}

bool is_link(const std::filesystem::path& p) {
  return path_kind(p) == PathKind::link;
}

// Making a symbolic link needs a privilege most users lack (or developer mode): a PC that could
// make some links and not others would sync differently from one day to the next.
bool can_make_links() {
  return false;
}

void make_link(const std::filesystem::path& at, const std::string&) {
  throw std::runtime_error("links are not made on this PC: " + utf8_text(at));
}

}  // namespace tavorin::sync
