// Which links travel, and the placing of a link a server lists.
#include "sync/links.h"

#include <stdexcept>
#include <system_error>
#include <vector>

#include "core/atomic_file.h"
#include "core/log.h"
#include "core/name_rules.h"
#include "core/printable_text.h"
#include "sync/exclusion.h"
#include "sync/path_text.h"
#include "sync/remote_path.h"

namespace fs = std::filesystem;

namespace tavorin::sync {
namespace {

std::string with_slashes(std::string text) {
  for (char& c : text) {
    if (c == '\\') c = '/';
  }
  return text;
}

std::string quoted(std::string_view rel) {
  return "path \"" + core::printable_text(rel) + "\"";
}

}  // namespace

std::string link_target_of(const fs::path& p) {
  std::error_code ec;
  const fs::path target = fs::read_symlink(p, ec);
  if (ec) return {};
  return with_slashes(utf8_text(target));
}

std::string link_target_problem(std::string_view rel, std::string_view target,
                                const IgnoreRules& rules) {
  if (target.empty()) return "a link with an empty target";
  if (target.size() > core::MAX_PATH_BYTES) return "a link with a target that is too long";
  if (core::has_control_character(target)) return "a link with a control character in its target";
  if (target.front() == '/' || target.front() == '\\' || (target.size() >= 2 && target[1] == ':')) {
    return "a link to an absolute path";
  }
  // Resolved by the words alone: a link that a pull makes must point inside the folder on
  // every PC, whatever the folders above it are.
  std::vector<std::string_view> parts;
  auto split = [](std::string_view text, auto&& each) {
    std::size_t start = 0;
    for (;;) {
      const auto sep = text.find_first_of("/\\", start);
      each(
          text.substr(start, sep == std::string_view::npos ? std::string_view::npos : sep - start));
      if (sep == std::string_view::npos) break;
      start = sep + 1;
    }
  };
  bool out = false;
  const auto slash = rel.find_last_of("/\\");
  if (slash != std::string_view::npos) {
    split(rel.substr(0, slash), [&](std::string_view part) { parts.push_back(part); });
  }
  split(target, [&](std::string_view part) {
    if (part.empty() || part == ".") return;
    if (part == "..") {
      if (parts.empty()) {
        out = true;
      } else {
        parts.pop_back();
      }
      return;
    }
    parts.push_back(part);
  });
  if (out || parts.empty()) return "a link out of the project folder";
  std::string resolved;
  for (std::string_view part : parts) {
    if (!resolved.empty()) resolved += '/';
    resolved += part;
  }
  if (resolved == with_slashes(std::string(rel))) return "a link to itself";
  if (is_excluded(resolved, rules)) return "a link to an excluded file";
  if (auto problem = core::relative_path_problem(resolved)) return "a link to a refused path";
  return {};
}

LinkVerdict judge_link(const fs::path& canonical_folder, std::string_view rel, const fs::path& full,
                       const IgnoreRules& rules) {
  LinkVerdict verdict;
  auto left_out = [&](const std::string& what) {
    verdict.why = quoted(rel) + " is " + what;
    return verdict;
  };
  if (!can_make_links()) return left_out("a link, which this PC does not sync");
  std::error_code ec;
  const fs::file_status pointed = fs::status(full, ec);
  if (ec || !fs::exists(pointed)) return left_out("a link to nothing");
  if (fs::is_directory(pointed)) return left_out("a link to a folder");
  if (!fs::is_regular_file(pointed)) return left_out("a link to something other than a file");
  // Where the link leads in the end, links on the way included: nothing outside the folder is
  // ever read.
  const fs::path resolved = fs::canonical(full, ec);
  if (ec) return left_out("a link to nothing");
  const fs::path inside = resolved.lexically_relative(canonical_folder);
  if (inside.empty() || *inside.begin() == "..")
    return left_out("a link out of the project folder");
  if (is_excluded(with_slashes(utf8_text(inside)), rules))
    return left_out("a link to an excluded file");
  std::string target = link_target_of(full);
  if (fs::path(path_from_utf8(target)).is_absolute()) {
    // The same file written from the link's own folder, so that it is found on a PC where the
    // project stands elsewhere.
    const auto slash = rel.rfind('/');
    const fs::path from =
        slash == std::string_view::npos ? fs::path(".") : path_from_utf8(rel.substr(0, slash));
    target = with_slashes(utf8_text(inside.lexically_relative(from)));
  }
  if (const std::string problem = link_target_problem(rel, target, rules); !problem.empty()) {
    return left_out(problem);
  }
  verdict.target = target;
  return verdict;
}

Placement place_server_link(const fs::path& folder, const std::string& path,
                            const std::string& target, const std::string& remote, HashRecorder& rec,
                            const std::string& key, const ConflictNaming& naming,
                            bool session_data) {
  if (!can_make_links()) throw std::runtime_error("this PC makes no links");
  if (const std::string problem = link_target_problem(path, target, naming.project_rules());
      !problem.empty()) {
    throw std::runtime_error("refused: " + problem);
  }
  const fs::path at = target_of(folder, path);
  Placement placed;
  std::error_code ec;
  const fs::file_status here = fs::symlink_status(at, ec);
  if (fs::exists(here)) {
    if (fs::is_symlink(here) && link_target_of(at) == target) {
      rec.record(key, path, remote);
      return placed;
    }
    if (fs::is_directory(here)) throw std::runtime_error("a folder stands there");
    if (fs::is_symlink(here)) {
      // Another link holds no content of its own: the file it points to stays where it is.
      core::log::info("Pull " + core::printable_text(path) + ": the link to \"" +
                      core::printable_text(link_target_of(at)) + "\" now points to \"" +
                      core::printable_text(target) + "\"");
    } else {
      // A file gives way as it does to a pulled file: moved aside first, so that nothing a
      // program writes to it meanwhile is lost.
      const FileStamp stamp = file_stamp(at);
      LocalVersion local{file_hash(at), stamp.size, false};
      const std::optional<std::string> base = rec.find(key, path);
      local.replaceable = base && *base == local.digest;
      const fs::path temp = core::temp_name_beside(at);
      make_link(temp, target);
      try {
        placed = replace_local_file(folder, path, at, temp, local, naming, session_data);
      } catch (...) {
        fs::remove(temp, ec);
        throw;
      }
      if (placed.how != Placed::rewritten_meanwhile) rec.record(key, path, remote);
      return placed;
    }
  }
  fs::create_directories(at.parent_path());
  // Made under a temporary name and renamed over: the old file or link is replaced whole, and
  // what it pointed to is never touched.
  const fs::path temp = core::temp_name_beside(at);
  make_link(temp, target);
  fs::rename(temp, at, ec);
  if (ec) {
    fs::remove(temp);
    throw std::runtime_error("cannot make the link: " + ec.message());
  }
  rec.record(key, path, remote);
  placed.how = placed.kept ? Placed::kept_both : Placed::written;
  return placed;
}

}  // namespace tavorin::sync
