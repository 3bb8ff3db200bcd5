// Paths and digests a server sends, checked before anything is written.
#include "sync/remote_path.h"

#include <stdexcept>

#include "core/atomic_file.h"
#include "core/long_path.h"
#include "core/name_rules.h"
#include "sync/conflict_copy.h"
#include "sync/held_names.h"
#include "sync/path_text.h"

namespace fs = std::filesystem;

namespace tavorin::sync {

std::string refused_path(std::string_view path) {
  static const std::string leaves = "path leaves the destination folder";
  if (path.empty()) return "empty path";
  if (path.find('\0') != std::string_view::npos) return "path holds a NUL character";
  // A backslash is a separator only on Windows, where the name rules leave such a name out
  // before it gets here; core::relative_path_problem below refuses a "." or ".." between
  // backslashes on every platform.
  constexpr std::string_view separators = "/";
  std::size_t start = 0;
  bool first = true;
  for (;;) {
    const auto sep = path.find_first_of(separators, start);
    const std::string_view part =
        path.substr(start, sep == std::string_view::npos ? std::string_view::npos : sep - start);
    if (part.empty() || part == "." || part == "..") return leaves;
    // "C:" and "C:x" name a drive on Windows; refused everywhere so that a reply means the same
    // on every PC.
    if (first && part.size() >= 2 && part[1] == ':' &&
        ((part[0] >= 'A' && part[0] <= 'Z') || (part[0] >= 'a' && part[0] <= 'z'))) {
      return leaves;
    }
    first = false;
    if (sep == std::string_view::npos) {
      // Such a file would be taken for an unfinished write and removed by the next pull.
      if (core::is_temp_file_name(part)) return "name is reserved for unfinished writes";
      if (aside_original(part)) return "name is reserved for files a pull moves aside";
      break;
    }
    start = sep + 1;
  }
  // Whatever the server itself would refuse to take is no name a peer sent.
  if (auto problem = core::relative_path_problem(path)) return *problem;
  return {};
}

fs::path target_of(const fs::path& dest, const std::string& path) {
  if (const std::string why = refused_path(path); !why.empty()) throw std::runtime_error(why);
  // The sync leaves such names out before; a colon here would name a drive or a stream.
  if (const auto why = unholdable_here(path, this_pc_name_rules())) throw std::runtime_error(*why);
  std::string local = path;
  for (char& c : local) {
    if (c == '/') c = static_cast<char>(fs::path::preferred_separator);
  }
  const fs::path rel = path_from_utf8(local);
  if (rel.has_root_name() || rel.has_root_directory() || !rel.is_relative()) {
    throw std::runtime_error("path leaves the destination folder");
  }
  // An existing parent component that is a link would carry the write elsewhere.
  fs::path at = dest;
  const fs::path parent = rel.parent_path();
  for (const fs::path& part : parent) {
    if (part.empty() || part == "." || part == "..") {
      throw std::runtime_error("path leaves the destination folder");
    }
    at /= part;
    if (is_link(at)) throw std::runtime_error("path leaves the destination folder through a link");
    if (!core::path_exists(at)) break;  // nothing below exists yet
  }
  return dest / rel;
}

bool is_md5_hex(std::string_view digest) {
  if (digest.size() != 32) return false;
  for (char c : digest) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

}  // namespace tavorin::sync
