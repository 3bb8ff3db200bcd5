// When both sides changed a file: this PC's version is kept beside the server's under a name
// that shows the PC and the time, and a Claude Code conversation continued on two PCs becomes
// two sessions that Claude Code lists and resumes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "sync/scan.h"

namespace tavorin::sync {

// What a sync job needs to name its conflict copies.
struct ConflictNaming {
  std::string pc_name;
  std::string stamp;  // local time as "%Y-%m-%d %H%M", fixed for the job
  // Whether the server holds a path (a copy must not take the name of a file on its way here).
  std::function<bool(const std::string& path)> server_holds;
  // The project's rules: no copy is made of an excluded path, nor under an excluded name.
  const IgnoreRules* rules = nullptr;
  const IgnoreRules& project_rules() const { return rules ? *rules : IgnoreRules::none(); }
};

// The naming of a job that starts now.
ConflictNaming conflict_naming(std::string pc_name);

// "plan (conflitto PC-Casa 2026-12-21 0130).md" for "plan.md": the extension stays last, the PC
// name loses the characters a file name cannot hold, and " 2", " 3"... follow the time until
// `taken` says no. With `keep_jsonl_away` a name that would end in ".jsonl" takes the marker
// after the whole name, so that Claude Code never takes the copy for a session.
std::string conflict_copy_path(std::string_view path, const ConflictNaming& naming,
                               bool keep_jsonl_away,
                               const std::function<bool(const std::string&)>& taken);

// A session file of the session-data folder: "<id>.jsonl" at its top level.
bool is_session_file(std::string_view path);

// The session's lines with every `sessionId` whose value is `old_id` set to `new_id`; every other
// byte stays as it was.
std::string with_session_id(std::string_view content, std::string_view old_id,
                            std::string_view new_id);

// A new random session id in Claude Code's form (a version-4 UUID).
std::string new_session_id();

// The copy made of this PC's version.
struct KeptCopy {
  std::string path;  // relative, "/" separators
  std::string digest;
  std::int64_t size = 0;
  std::filesystem::path full;
  bool executable = false;  // as the version it keeps was
  // The copy as a scanned file, to be pushed like one.
  FileEntry entry() const {
    return {.path = path, .hash = digest, .size = size, .full = full, .executable = executable};
  }
};

// Name prefix of a local file moved aside while another version takes its name: ASIDE_PREFIX,
// hexadecimal digits, "-", then the file's own name. Scans leave such files out, a server never
// names one, and a sync that finds one left by a run that was killed puts it back or keeps it
// (recover_moved_aside).
inline constexpr std::string_view ASIDE_PREFIX = ".tavorin-aside-";

// The name of the file `name` was moved aside from, when `name` is that of a moved-aside file.
std::optional<std::string> aside_original(std::string_view name);

// Puts back what a killed run left moved aside in `folder` (excluded folders and links not
// entered): under its own name where that is free; removed when it holds what was last agreed
// for that name (`agreed` gives the recorded digest of a relative path) and no program holds it
// open; else kept as a conflict copy, which the next scan finds and pushes. Never throws; what
// cannot be handled stays for the next run.
void recover_moved_aside(
    const std::filesystem::path& folder, const ConflictNaming& naming, bool session_data,
    const std::function<std::optional<std::string>(const std::string& rel)>& agreed);

// This PC's version of a file, moved aside under a name of its own before another version takes
// its name. Until it has been checked it may hold more than was decided on: a
// program that wrote to the file meanwhile, or still holds it open, wrote into it.
struct MovedAside {
  std::string path;  // relative, "/" separators
  std::filesystem::path full;
};

// Renames this PC's version of `path` in `folder` beside itself under a moved-aside name, in one
// step that never replaces a file. Throws std::runtime_error
// when it cannot be moved (the file is then untouched), and for an excluded path or a link,
// which are never moved aside: the copy would go to the server under a name no rule keeps back.
MovedAside move_aside(const std::filesystem::path& folder, const std::string& path,
                      const ConflictNaming& naming, bool session_data);

// Keeps a version moved aside from `path` as this PC's copy, under a conflict copy's name that
// neither this PC nor the server holds. In the session-data folder a
// session file becomes a session of its own under a new id (what was moved aside is removed
// once the branch holds all of it and no program holds it open; otherwise it stays beside it),
// and every copy there is its owner's alone (0600). Throws std::runtime_error when the copy
// cannot be made; the moved-aside file then stays as it is.
KeptCopy keep_moved_aside(const std::filesystem::path& folder, const std::string& path,
                          const MovedAside& aside, const ConflictNaming& naming, bool session_data);

// move_aside and keep_moved_aside in one, for a caller that checks nothing in between.
KeptCopy keep_local_version(const std::filesystem::path& folder, const std::string& path,
                            const ConflictNaming& naming, bool session_data);

}  // namespace tavorin::sync
