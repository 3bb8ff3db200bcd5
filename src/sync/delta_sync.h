// One category brought in step through the server's listing: every file decided from three
// digests (here, there, and the last agreed), only what changed moved, both versions kept
// where both sides changed.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "core/settings.h"
#include "sync/conflict_copy.h"
#include "sync/hash_state.h"
#include "sync/held_names.h"
#include "sync/server_client.h"
#include "sync/sync_plan.h"
#include "sync/transfer_error.h"

namespace tavorin::sync {

struct CategoryJob {
  std::string project;
  std::string category;
  std::filesystem::path folder;
  bool push = true;  // an import only brings files here
  NameRules names = this_pc_name_rules();
  // The project's rule files apply (the project's files; never the session data), and with
  // `gitignore` its .gitignore files too (read from the server's options by sync_by_listing).
  bool own_rules = false;
  bool gitignore = false;
  // Deletions travel for the project's files when the server's options say so (read by
  // sync_by_listing); a mass deletion (is_mass_deletion) goes only with this set.
  bool allow_mass_deletion = false;
};

struct CategoryResult {
  std::int64_t pushed = 0;     // the sum of the server's `saved` counts
  std::int64_t pulled = 0;     // files written here
  std::int64_t conflicts = 0;  // files kept in both versions
  std::int64_t left_over = 0;  // files that should have moved and did not (each logged)
  // Files the scan left out (ScanResult::excluded), and the listed files the project's rule
  // files leave out here; `excluded_there` the second alone.
  std::int64_t excluded = 0;
  std::int64_t excluded_there = 0;
  std::int64_t too_large = 0;  // of those, the files left out for their size (the scan's)
  // Server files this PC cannot hold by name, left out here alone (hold_server_names).
  std::int64_t names_left_out = 0;
  // Files deleted: on the server (gone here) and here, into the trash (gone there).
  std::int64_t deleted = 0;
  // Deletions a mass-deletion guard held back (nothing was deleted then), and the project's
  // files they were counted against.
  std::int64_t deletions_held = 0;
  std::int64_t deletions_of = 0;
  // The server's refusal of pushed batches (their files counted in left_over too).
  std::optional<TransferError> refusal;
  // The project's change counter the listing came with, and whether the project's .gitignore
  // files counted as rules in it.
  std::optional<std::int64_t> generation;
  bool gitignore = false;
  // The empty folders agreed on as the sync ended (digests_fingerprint over each with the digest
  // of no content); no value from a server that keeps no folders.
  std::optional<std::string> folders_print;
};

// Lists the category on the server, places first the rule files the server holds in a newer
// version (from the root down; each only where the rules already placed let it be), so that the
// server's copy of them decides what the listing brings, then scans the folder, and pushes, fetches
// and records what the decisions ask for; listed paths the project excludes are left alone and
// named, a listed link is made as a link (place_server_link) and a local link is never replaced
// with a file; this PC's versions kept in a conflict are pushed like any new file (not by an
// import). Digests are recorded through `rec` as each page or batch is done. No value when the
// server does not offer the listing. Throws BadReply for a listing that cannot be trusted (nothing
// is written then), std::runtime_error when a file to send can no longer be read.
std::optional<CategoryResult> sync_by_listing(ServerClient& client, const core::Config& cfg,
                                              HashRecorder& rec, const CategoryJob& job,
                                              ConflictNaming naming);

}  // namespace tavorin::sync
