// The fixed lists of what a project leaves out.
#include "sync/exclusion.h"

#include <algorithm>
#include <string>

#include "core/atomic_file.h"
#include "sync/conflict_copy.h"

namespace tavorin::sync {
namespace {

template <std::size_t N>
bool contains(const std::array<std::string_view, N>& set, std::string_view name) {
  return std::find(set.begin(), set.end(), name) != set.end();
}

// The part from the last "." on, when some character other than "." stands before it.
std::string_view extension_of(std::string_view fname) {
  const auto dot = fname.rfind('.');
  if (dot == std::string_view::npos) return {};
  if (fname.find_first_not_of('.') >= dot) return {};
  return fname.substr(dot);
}

}  // namespace

bool is_excluded_dir(std::string_view name) {
  return contains(EXCLUDE_DIRS, name);
}

bool is_excluded(std::string_view rel) {
  std::size_t start = 0;
  for (;;) {
    const auto sep = rel.find_first_of("/\\", start);
    if (sep == std::string_view::npos) break;
    if (is_excluded_dir(rel.substr(start, sep - start))) return true;
    start = sep + 1;
  }
  const std::string_view fname = rel.substr(start);
  if (contains(EXCLUDE_FILES, fname)) return true;
  if (core::is_temp_file_name(fname) || aside_original(fname)) return true;
  std::string ext(extension_of(fname));
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c; });
  return !ext.empty() && contains(EXCLUDE_EXTS, ext);
}

}  // namespace tavorin::sync
