// Symbolic links in a synced folder. A link is never followed out of the folder, and a pull
// never replaces one with a file or writes through it. A link to a file of the folder travels
// as a link where the receiving PC can make one; the server stores the target beside the
// content of the file it points to, so that a peer that knows no links keeps receiving that
// content as before. Every other link is left out and named.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "sync/ignore_rules.h"
#include "sync/transfer.h"

namespace tavorin::sync {

// Whether this PC makes the links a server lists (Linux); where it cannot (Windows, where making
// a link needs a privilege) links are left out both ways. Implemented in path_link_*.cpp.
bool can_make_links();

// Makes a symbolic link at `at` (which must not exist) pointing to `target` ("/" separators).
// Throws std::runtime_error naming the path. Implemented in path_link_*.cpp.
void make_link(const std::filesystem::path& at, const std::string& target);

// The target of the link at `p` as written, "/" separators; empty when `p` is no link or its
// target cannot be read.
std::string link_target_of(const std::filesystem::path& p);

// Why the link at the relative path `rel` ("/" separators) may not point to `target`; empty
// when the target is relative, stays inside the folder when resolved from the link's own
// folder without following any link, and names a path that the folder does not exclude and
// that is not the link itself.
std::string link_target_problem(std::string_view rel, std::string_view target,
                                const IgnoreRules& rules);

// What a scan makes of the link at `full`, relative path `rel`, in a folder whose canonical
// path is `canonical_folder`: the target it travels with ("/" separators; an absolute target
// that leads into the folder goes as the relative one to the same file), or with an empty
// target the reason it is left out ("path \"...\" is a link to a folder", "... to nothing",
// "... out of the project folder", ...).
struct LinkVerdict {
  std::string target;
  std::string why;
};
LinkVerdict judge_link(const std::filesystem::path& canonical_folder, std::string_view rel,
                       const std::filesystem::path& full, const IgnoreRules& rules);

// Makes the link `path` -> `target` that the server lists (content digest `remote`) in
// `folder`, deciding from what is there now as place_server_file does: the same link, nothing
// is done; a file or another link unchanged since the digest last recorded, it is replaced
// (by a rename, never written through); anything else is first kept as a conflict copy. The
// server's digest is recorded. Throws std::runtime_error when this PC makes no links, the
// target is refused or the link cannot be made; what was there is then untouched.
Placement place_server_link(const std::filesystem::path& folder, const std::string& path,
                            const std::string& target, const std::string& remote, HashRecorder& rec,
                            const std::string& key, const ConflictNaming& naming,
                            bool session_data);

}  // namespace tavorin::sync
