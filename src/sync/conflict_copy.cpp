// Conflict copies and session branches.
#include "sync/conflict_copy.h"

#include <cstdio>
#include <random>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "core/atomic_file.h"
#include "core/digest.h"
#include "core/local_time.h"
#include "core/log.h"
#include "core/long_path.h"
#include "core/private_files.h"
#include "sync/exclusion.h"
#include "sync/path_text.h"
#include "sync/scan.h"
#include "sync/set_aside.h"

namespace fs = std::filesystem;

namespace tavorin::sync {

namespace {

// The extension as the scan sees it: from the last "." when something other than dots
// stands before it.
std::size_t extension_start(std::string_view name) {
  // The name's length stands for no extension, so a caller can cut there without a special case:
  // "plan.md" gives 4, ".bashrc" gives 7, its full length, and "a.tar.gz" gives 5, keeping only
  // ".gz" as the extension.
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || name.find_first_not_of('.') >= dot) return name.size();
  return dot;
}

// Characters that a Windows file name cannot hold become "-", so the copy arrives on every PC.
std::string file_name_safe(std::string_view text) {
  std::string out;
  for (char c : text) {
    // Without the cast, the bytes of a non-ASCII UTF-8 letter would be negative where char is
    // signed, count as below 0x20 and each turn into "-".
    const bool bad = static_cast<unsigned char>(c) < 0x20 || c == 0x7f ||
                     std::string_view("\\/:*?\"<>|").find(c) != std::string_view::npos;
    out += bad ? '-' : c;
  }
  return out;
}

fs::path full_of(const fs::path& folder, const std::string& rel) {
  std::string local = rel;
  for (char& c : local) {
    if (c == '/') c = static_cast<char>(fs::path::preferred_separator);
  }
  return folder / path_from_utf8(local);
}

// The status is read without following links, so a link whose target is gone still counts as
// taken. When the status cannot be read, the first test says no and core::path_exists decides.
bool exists_in(const fs::path& folder, const std::string& rel) {
  std::error_code ec;
  const fs::path at = full_of(folder, rel);
  return fs::exists(fs::symlink_status(at, ec)) || core::path_exists(at);
}

}  // namespace

// The time is read once here, so every copy named with this value carries the same stamp.
// `server_holds` starts out empty; code that calls it has to test it first.
ConflictNaming conflict_naming(std::string pc_name) {
  return {std::move(pc_name), core::local_time_text("%Y-%m-%d %H%M"), nullptr};
}

std::string conflict_copy_path(std::string_view path, const ConflictNaming& naming,
                               bool keep_jsonl_away,
                               const std::function<bool(const std::string&)>& taken) {
  const auto slash = path.rfind('/');
  // The folder part keeps its "/" and is set apart first, so that a dot in a folder's name, as in
  // "v1.2/notes", is not taken for the start of an extension.
  const std::string_view dir = slash == std::string_view::npos ? "" : path.substr(0, slash + 1);
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  std::size_t cut = extension_start(name);
  // With the cut at the end, "a.jsonl" becomes "a.jsonl (conflitto PC 2026-12-21 0130)", which no
  // longer ends in ".jsonl"; the usual cut would put the marker before the extension.
  if (keep_jsonl_away && name.ends_with(".jsonl")) cut = name.size();
  std::string marker = " (conflitto ";
  marker += file_name_safe(naming.pc_name);
  marker += ' ';
  marker += naming.stamp;
  // The loop ends only when `taken` says no. That answer can be out of date by the time the name
  // is used, so the callers that rename to it do so without replacing and ask again if they lose
  // the name.
  for (int n = 1;; ++n) {
    std::string candidate(dir);
    candidate += name.substr(0, cut);
    candidate += marker;
    if (n > 1) {
      candidate += ' ';
      candidate += std::to_string(n);
    }
    candidate += ")";
    candidate += name.substr(cut);
    if (!taken(candidate)) return candidate;
  }
}

bool is_session_file(std::string_view path) {
  // ".jsonl" is 6 characters long, so a longer name has at least one character of id;
  // keep_moved_aside relies on this when it cuts the ending off.
  return path.find('/') == std::string_view::npos && path.size() > 6 && path.ends_with(".jsonl");
}

std::string with_session_id(std::string_view content, std::string_view old_id,
                            std::string_view new_id) {
  // The search works on the text and does not parse JSON. The quotes are part of the key, so a
  // sessionId inside an escaped JSON string, where a backslash stands before the closing quote,
  // does not match and stays as it is.
  static constexpr std::string_view KEY = "\"sessionId\"";
  std::string out;
  out.reserve(content.size() + 64);
  // `done` is the end of the input already copied or replaced. Matches that are passed over do not
  // move it, so their bytes go out unchanged with the next piece.
  std::size_t done = 0;
  for (std::size_t at = content.find(KEY); at != std::string_view::npos;
       at = content.find(KEY, at + KEY.size())) {
    std::size_t p = at + KEY.size();
    auto blanks = [&] {
      while (p < content.size() && (content[p] == ' ' || content[p] == '\t')) ++p;
    };
    blanks();
    if (p >= content.size() || content[p] != ':') continue;
    ++p;
    blanks();
    if (p >= content.size() || content[p] != '"') continue;
    const std::size_t value = p + 1;
    // The closing quote must follow at once, so the old id "ab" does not match the value "abc". In
    // {"sessionId": "ab"} the value starts at 15, the quote is at 17, and `done` then becomes 17.
    if (content.substr(value, old_id.size()) != old_id || value + old_id.size() >= content.size() ||
        content[value + old_id.size()] != '"') {
      continue;
    }
    // This piece runs up to and including the opening quote; the closing quote is left for the
    // next piece.
    out.append(content.substr(done, value - done));
    out.append(new_id);
    done = value + old_id.size();
  }
  // When nothing matched, `done` is still 0 and this copies the whole input.
  out.append(content.substr(done));
  return out;
}

std::string new_session_id() {
  // One generator for each thread, so that calls on several threads share no state and need no
  // lock.
  thread_local std::mt19937_64 rng{std::random_device{}()};
  unsigned char b[16];
  for (int i = 0; i < 16; i += 8) {
    // Two 64-bit draws fill the 16 bytes, eight from each, lowest byte first.
    const std::uint64_t r = rng();
    for (int j = 0; j < 8; ++j) b[i + j] = static_cast<unsigned char>(r >> (8 * j));
  }
  // The version goes in the upper half of byte 6 (0xab becomes 0x4b) and the variant in the top
  // two bits of byte 8 (0xff becomes 0xbf); the other 122 bits stay random.
  b[6] = static_cast<unsigned char>((b[6] & 0x0f) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3f) | 0x80);
  static constexpr char HEX[] = "0123456789abcdef";
  std::string id;
  for (int i = 0; i < 16; ++i) {
    // Dashes before these bytes give groups of 8, 4, 4, 4 and 12 digits, 36 characters in all.
    if (i == 4 || i == 6 || i == 8 || i == 10) id += '-';
    id += HEX[b[i] >> 4];
    id += HEX[b[i] & 15];
  }
  return id;
}

std::optional<std::string> aside_original(std::string_view name) {
  if (!name.starts_with(ASIDE_PREFIX)) return std::nullopt;
  name.remove_prefix(ASIDE_PREFIX.size());
  // The first dash after the prefix ends the digits, so dashes in the file's own name survive:
  // ".tavorin-aside-0f3a-my-plan.md" gives "my-plan.md".
  const auto dash = name.find('-');
  // Refused here: no digits, no dash at all, or no name after it. The number of digits is not
  // checked, though move_aside writes 16.
  if (dash == 0 || dash == std::string_view::npos || dash + 1 == name.size()) return std::nullopt;
  for (std::size_t i = 0; i < dash; ++i) {
    const char c = name[i];
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return std::nullopt;
  }
  return std::string(name.substr(dash + 1));
}

MovedAside move_aside(const fs::path& folder, const std::string& path, const ConflictNaming& naming,
                      bool session_data) {
  const fs::path original = full_of(folder, path);
  // An excluded file is the user's own business, and a link holds no content of its own: a
  // copy of either would go to the server under a name that no rule keeps back.
  if (is_excluded(path, naming.project_rules()))
    throw std::runtime_error("an excluded path is never copied");
  if (is_link(original)) throw std::runtime_error("a link is never moved aside");
  auto taken = [&](const std::string& rel) {
    return exists_in(folder, rel) || (naming.server_holds && naming.server_holds(rel));
  };
  // The copy's name is tried before anything is renamed. If to_conflict_copy were the first to
  // find it excluded, the file would already be away from its own name.
  if (is_excluded(conflict_copy_path(path, naming, session_data, taken), naming.project_rules())) {
    throw std::runtime_error("the copy's name would be excluded");
  }
  const auto slash = path.rfind('/');
  const std::string dir = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  thread_local std::mt19937_64 rng{std::random_device{}()};
  for (;;) {
    MovedAside aside;
    char hex[17];
    // Padded to 16 digits, which with the closing zero fill the 17 characters of `hex`.
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(rng()));
    // A name too long for a moved-aside name goes straight to its conflict copy's name: a kill
    // then leaves a copy to push rather than a file to put back.
    aside.path = dir + std::string(ASIDE_PREFIX) + hex + "-" + name;
    // Prefix, digits and dash add 32 bytes, so a name of more than 223 bytes takes this branch.
    // The folder part does not count.
    if (aside.path.size() - dir.size() > 255) {
      aside.path = conflict_copy_path(path, naming, session_data, taken);
    }
    aside.full = full_of(folder, aside.path);
    // A name that another program took since it was found free is passed over.
    if (rename_no_replace(original, aside.full)) return aside;
  }
}

namespace {

// Renames a moved-aside file to a free conflict copy's name of `path`; returns that name.
std::string to_conflict_copy(const fs::path& folder, const std::string& path, const fs::path& aside,
                             const ConflictNaming& naming, bool session_data) {
  auto taken = [&](const std::string& rel) {
    return exists_in(folder, rel) || (naming.server_holds && naming.server_holds(rel));
  };
  for (;;) {
    // The name is chosen afresh on each pass: if another program took the last one before the
    // rename, `taken` now sees it and the number goes up.
    const std::string copy = conflict_copy_path(path, naming, session_data, taken);
    if (is_excluded(copy, naming.project_rules()))
      throw std::runtime_error("the copy's name would be excluded");
    if (aside == full_of(folder, copy) || rename_no_replace(aside, full_of(folder, copy))) {
      return copy;
    }
  }
}

// `rel_dir` is empty for the top folder and otherwise ends in "/", so that adding a name to it
// gives a relative path in the form `agreed` and the exclusion rules are asked with.
void recover_in(const fs::path& folder, const std::string& rel_dir, const ConflictNaming& naming,
                bool session_data,
                const std::function<std::optional<std::string>(const std::string&)>& agreed) {
  std::error_code ec;
  const fs::path dir = rel_dir.empty() ? folder : full_of(folder, rel_dir);
  fs::directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec);
  // A folder that cannot be listed is passed over, and its moved-aside files wait for a later run.
  if (ec) return;
  std::vector<std::string> subdirs;
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    const std::string name = utf8_text(it->path().filename());
    const fs::file_status st = it->symlink_status(ec);
    if (ec) continue;
    if (fs::is_directory(st)) {
      if (!is_link(it->path()) && !is_excluded_dir(rel_dir + name, naming.project_rules())) {
        subdirs.push_back(rel_dir + name + "/");
      }
      continue;
    }
    const std::optional<std::string> original = aside_original(name);
    // The status does not follow links, so a link with a moved-aside name is left where it is.
    if (!original || !fs::is_regular_file(st)) continue;
    const std::string path = rel_dir + *original;
    // Caught for each file, so that one that cannot be handled does not stop the rest.
    try {
      if (rename_no_replace(it->path(), full_of(folder, path))) {
        core::log::info("Put back " + path + ", moved aside by a sync that did not finish");
        continue;
      }
      // The stamp is taken before the hash, so that a write made while the file is being read
      // shows as a difference when remove_if_unused is given the earlier stamp.
      const FileStamp stamp = file_stamp(it->path());
      // Without a recorded digest nothing proves the content is held elsewhere, so the file is
      // kept as a conflict copy rather than removed.
      const std::optional<std::string> digest = agreed(path);
      if (digest && *digest == file_hash(it->path()) && remove_if_unused(it->path(), stamp)) {
        continue;  // the version last agreed, which the server's has replaced
      }
      const std::string copy = to_conflict_copy(folder, path, it->path(), naming, session_data);
      if (session_data) core::make_private(full_of(folder, copy));
      core::log::warning("Conflict " + path + ": this PC's version, moved aside by a sync that " +
                         "did not finish, kept as " + copy);
    } catch (const std::exception& e) {
      core::log::error("Cannot put back " + path + ": " + e.what());
    }
  }
  for (const std::string& sub : subdirs) recover_in(folder, sub, naming, session_data, agreed);
}

}  // namespace

void recover_moved_aside(
    const fs::path& folder, const ConflictNaming& naming, bool session_data,
    const std::function<std::optional<std::string>(const std::string& rel)>& agreed) {
  recover_in(folder, "", naming, session_data, agreed);
}

KeptCopy keep_moved_aside(const fs::path& folder, const std::string& path, const MovedAside& aside,
                          const ConflictNaming& naming, bool session_data) {
  KeptCopy copy;
  if (session_data && is_session_file(path)) {
    // Claude Code finds a conversation by its file name and the sessionId of its lines: a
    // branch under a new id is a session of its own, listed and resumed beside the other.
    auto taken = [&](const std::string& rel) {
      return exists_in(folder, rel) || (naming.server_holds && naming.server_holds(rel));
    };
    std::string id;
    // The id is drawn again while its file name is in use here or on the server, since the branch
    // must not replace another session.
    do {
      id = new_session_id();
      copy.path = id + ".jsonl";
    } while (taken(copy.path));
    // Taken before the read: the removal below compares against it, so lines added after the read
    // are not lost with the file.
    const FileStamp read_at = file_stamp(aside.full);
    const std::string old_id = path.substr(0, path.size() - 6);
    const std::string branch = with_session_id(core::read_file(aside.full), old_id, id);
    copy.full = full_of(folder, copy.path);
    // The branch is written before the moved-aside file is touched, so a failure here leaves that
    // file for recover_moved_aside to find.
    core::write_file_atomically(copy.full, branch, core::FileAccess::owner_only);
    // Digest and size are those of the rewritten text, not of the file moved aside, because the
    // branch is what gets pushed.
    copy.digest = core::md5_hex(branch);
    copy.size = static_cast<std::int64_t>(branch.size());
    if (!remove_if_unused(aside.full, read_at)) {
      // Written to since it was read, or still open: what it holds stays beside the branch.
      const std::string kept = to_conflict_copy(folder, path, aside.full, naming, true);
      core::make_private(full_of(folder, kept));
      core::log::warning("Conflict " + path + ": " + kept +
                         " was still being written; kept beside the new session");
    }
    return copy;
  }
  copy.path = to_conflict_copy(folder, path, aside.full, naming, session_data);
  copy.full = full_of(folder, copy.path);
  if (session_data) {
    // The version moved aside may be older than this rule; what is left of the
    // conversations is kept from other users all the same.
    core::make_private(copy.full);
  }
  const FileStamp stamp = file_stamp(copy.full);
  // Read under the final name, after the rename, so the digest describes the file that the entry
  // will push.
  copy.digest = file_hash(copy.full);
  copy.size = stamp.size;
  // Session data is never marked executable, whatever the file's own mode says.
  copy.executable = !session_data && stamp.executable;
  return copy;
}

KeptCopy keep_local_version(const fs::path& folder, const std::string& path,
                            const ConflictNaming& naming, bool session_data) {
  // If move_aside throws, the file still has its own name; if the keeping fails after it, the
  // version stays under its moved-aside name.
  return keep_moved_aside(folder, path, move_aside(folder, path, naming, session_data), naming,
                          session_data);
}

}  // namespace tavorin::sync
