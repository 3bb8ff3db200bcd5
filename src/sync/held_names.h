// Server names this PC's file system cannot hold, left out on this PC alone: the server and the
// other PCs keep them, and nothing here counts them as failed, deleted or in conflict.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sync/scan.h"
#include "sync/server_files.h"

namespace tavorin::sync {

// What a PC's file system can hold by name.
struct NameRules {
  bool windows_names = false;  // no name that core::windows_name_problem refuses
  bool case_blind = false;     // names equal but for letter case are one file
};

// This PC's rules: Windows' on a Windows build, none on Linux.
NameRules this_pc_name_rules();

// Why `path` (a server path, "/"-separated) cannot be held under `rules`, for the log; no value
// when it can. Collisions with other names are left to hold_server_names.
std::optional<std::string> unholdable_here(std::string_view path, const NameRules& rules);

struct NameLeftOut {
  std::string path;  // the server's name
  std::string why;
};

// Applies `rules` to one category's listing and scan before any file is decided:
// - drops from `server` every entry unholdable_here refuses;
// - where the rules are case-blind, holds one name of each set that is one name here and drops
//   the others: the one this PC holds (its local file's folders matched case-blind, its own
//   name exactly), else the first in byte order, so every sync makes the same choice; a local
//   name that differs from every server name but for case (a case-only rename here) is held,
//   and the server's names are dropped, so that it travels as a new name and nothing here is
//   reverted; a server file whose name is a folder here (or the reverse) gives way to what this
//   PC holds, else the file is dropped;
// - gives a local file whose folders differ from its server name only in case the server's
//   name (`path`), so it is decided and pushed under that name and never as a new file.
// Returns what was dropped, for the caller to name. With no rules nothing changes.
std::vector<NameLeftOut> hold_server_names(ServerListing& server, std::vector<FileEntry>& local,
                                           const NameRules& rules);

// The log's words for a name left out (name_left_out adds "Left out of the sync: "):
// path "a:b" stays on the server and off this PC: Windows cannot hold the character :
std::string held_name_line(std::string_view path, std::string_view why);

}  // namespace tavorin::sync
