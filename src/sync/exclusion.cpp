// The fixed lists of what a project leaves out, under the project's own rules.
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

// Whether some component of `rel` (the last one a folder only when `is_dir`) is ".git", or the
// file's name is that of an unfinished write or of a file moved aside while a pull replaced it.
bool beyond_rules(std::string_view rel, bool is_dir) {
  std::size_t start = 0;
  for (;;) {
    const auto sep = rel.find('/', start);
    const std::string_view name =
        rel.substr(start, sep == std::string_view::npos ? sep : sep - start);
    if (sep == std::string_view::npos) {
      return is_dir ? name == ".git" : core::is_temp_file_name(name) || aside_original(name);
    }
    if (name == ".git") return true;
    start = sep + 1;
  }
}

}  // namespace

bool in_fixed_lists(std::string_view name, bool is_dir) {
  if (is_dir) return contains(EXCLUDE_DIRS, name);
  if (contains(EXCLUDE_FILES, name)) return true;
  std::string ext(extension_of(name));
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c; });
  return !ext.empty() && contains(EXCLUDE_EXTS, ext);
}

Exclusion exclusion_of(std::string_view rel, bool is_dir, const IgnoreRules& rules) {
  std::string slashed;
  if (rel.find('\\') != std::string_view::npos) {
    slashed = rel;
    std::replace(slashed.begin(), slashed.end(), '\\', '/');
    rel = slashed;
  }
  if (beyond_rules(rel, is_dir)) return {true, {}};
  if (!is_dir && rel == TAVORINIGNORE) return {};
  Exclusion result;
  result.excluded = rules.excludes(rel, is_dir, in_fixed_lists, &result.by_rules);
  return result;
}

bool is_excluded(std::string_view rel, const IgnoreRules& rules) {
  return exclusion_of(rel, false, rules).excluded;
}

bool is_excluded_dir(std::string_view rel, const IgnoreRules& rules) {
  return exclusion_of(rel, true, rules).excluded;
}

}  // namespace tavorin::sync
