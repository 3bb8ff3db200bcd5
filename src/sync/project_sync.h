// Syncing one whole project (both categories) and importing a server project.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "core/protocol.h"
#include "core/settings.h"
#include "sync/held_names.h"
#include "sync/server_client.h"

namespace tavorin::sync {

struct SyncResult {
  std::int64_t pushed_files = 0;
  std::int64_t pushed_claude = 0;
  std::int64_t pulled_files = 0;
  std::int64_t pulled_claude = 0;
  // Files kept in both versions (this PC's as a conflict copy), both categories.
  std::int64_t conflicts = 0;
  // Files that should have moved and did not (refused, failed, or left for the next sync when
  // a classic pull reached its page limit); each is in the log. 0 means the project is in step.
  std::int64_t left_over = 0;
  // Files of this PC that cannot take part (a path the server refuses, or more than
  // MAX_FILE_SIZE bytes), both categories; each is in the log. They hold nothing else back.
  std::int64_t excluded = 0;
  // Of those, the files over the size this server syncs with this PC.
  std::int64_t too_large = 0;
  // Server files this PC cannot hold by name (Windows: reserved names, "<>:\"|?*", a trailing
  // dot or space, names equal but for case), left out here alone; each is in the log once.
  std::int64_t names_left_out = 0;
  // File bytes that really moved, both categories (received: those written here): of a file
  // that only grew, its new part.
  std::int64_t bytes_sent = 0;
  std::int64_t bytes_received = 0;
  // Project files deleted, with the project's deletions on: on the server (deleted here) and
  // here into the trash (deleted on another PC); each is in the log.
  std::int64_t deleted = 0;
  // Deletions a mass-deletion guard held back, nothing deleted (each left as it was), and the
  // project's files they were counted against.
  std::int64_t deletions_held = 0;
  std::int64_t deletions_of = 0;
};

// {'pushed_files': 2, 'pushed_claude': 0, 'pulled_files': 1, 'pulled_claude': 0}, followed by
// 'conflicts' and 'left_over' when either is not 0, then 'excluded', 'names_left_out',
// 'deleted' and 'deletions_held' each when it is not 0.
std::string to_text(const SyncResult& r);

struct ImportResult {
  std::int64_t project_files = 0;
  std::int64_t claude_files = 0;
  std::filesystem::path destination;
  std::int64_t conflicts = 0;
  std::int64_t left_over = 0;
  std::int64_t excluded = 0;  // as in SyncResult
  std::int64_t too_large = 0;
  std::int64_t names_left_out = 0;
  std::int64_t bytes_received = 0;
};

// Brings both categories in step: through the server's listing where it has one (only what
// changed moves; a file changed on both sides keeps both versions), else by the classic push
// and pull; then registers the sessions that arrived or branched. Digests are recorded as they
// are agreed, hashes.json saved once at the end. Errors pass to the caller. The caller holds
// the sync lock for the whole job. `names` are the name rules of the file system the project is
// on (this PC's unless a test decides for another). A mass deletion (sync/deletions.h) is held
// back unless `allow_mass_deletion`.
SyncResult sync_project(core::Config& cfg, const std::string& project_name,
                        const std::filesystem::path& local_path,
                        const NameRules& names = this_pc_name_rules(),
                        bool allow_mass_deletion = false);
// sync_project through `client` in place of the server `cfg` names.
SyncResult sync_project(ServerClient& client, core::Config& cfg, const std::string& project_name,
                        const std::filesystem::path& local_path,
                        const NameRules& names = this_pc_name_rules(),
                        bool allow_mass_deletion = false);

// Whether a server project's name can be a folder's name here: not empty, not "." or "..", no
// separator, drive colon or NUL in it, and one `names` can hold.
bool is_plain_folder_name(const std::string& name, const NameRules& names = this_pc_name_rules());

// The first sync of a folder just added as a project. Digests recorded under its name belong to
// an earlier folder and say nothing about this one: they are dropped first, so that every
// difference with the server's project of that name is kept in both versions, never replaced.
SyncResult sync_added_project(core::Config& cfg, const std::string& project_name,
                              const std::filesystem::path& local_path,
                              const NameRules& names = this_pc_name_rules());

// Pull a server project into dest_parent/project_name and record it in cfg (imported: true). A
// local file that differs from the server's is kept as a conflict copy, never replaced.
// Throws std::runtime_error("'{name}' is not a valid folder name") for a refused name, with the
// reason after it (" on Windows: ...") for a name only `names` refuse.
ImportResult import_project(core::Config& cfg, const std::string& project_name,
                            const std::filesystem::path& dest_parent,
                            const NameRules& names = this_pc_name_rules());
ImportResult import_project(ServerClient& client, core::Config& cfg,
                            const std::string& project_name,
                            const std::filesystem::path& dest_parent,
                            const NameRules& names = this_pc_name_rules());

// The server's project of this name (any source), for the question before a folder of that
// name joins it. No value when the server holds none; throws TransferError when the server gives
// no reply.
std::optional<core::ServerProject> find_server_project(const core::Config& cfg,
                                                       const std::string& name);
std::optional<core::ServerProject> find_server_project(ServerClient& client,
                                                       const std::string& name);

// Drops both categories of a project from the hash state (a journal left by an interrupted
// job folded in first). The caller holds the sync lock.
void forget_project_digests(core::Config& cfg, const std::string& name);

}  // namespace tavorin::sync
