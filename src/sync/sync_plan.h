// What one category's sync is to do, decided from what is known before anything moves: the
// files scanned here, the digests last agreed and the server's listing. Nothing here reads the
// disk, asks the server or writes; the caller carries the plan out.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "sync/hash_state.h"
#include "sync/scan.h"
#include "sync/server_files.h"
#include "sync/transfer.h"

namespace tavorin::sync {

enum class Action {
  none,      // both sides hold the agreed content
  record,    // both sides hold the same content, not yet recorded as agreed
  push,      // changed only here, or the server does not hold it
  pull,      // changed only there, or missing here
  conflict,  // changed on both sides (or never agreed) to different contents
};

// `local`: the digest of the file here; `base`: the digest last recorded as agreed; `server`:
// the digest the server lists. nullptr for none.
Action decide(const std::string* local, const std::string* base, const std::string* server);

// The plan's pointers are into the inputs it was made from (the scanned files and the listing),
// which must outlive it.
struct SyncPlan {
  // Paths both sides hold with the same content not yet agreed on, with that digest.
  std::vector<std::pair<std::string, std::string>> records;
  // Files to push, in scan order, and the server's copy each replaces as listed (an empty
  // ListedCopy for one the server does not list).
  std::vector<const FileEntry*> to_push;
  ListedCopies listed_copies;
  // Every content the server lists as a plain file: a push of one of these goes by name alone.
  std::unordered_set<std::string> held_contents;
  // Files to fetch: those of the scan first, in scan order, then those only the server lists,
  // in its order. A pull of a file that only grew on the server offers this PC's copy as the
  // beginning (held_size, held_md5); a conflict never does.
  std::vector<WantedFile> to_fetch;
  // For a file to fetch whose listed content this PC holds whole under another name (the other
  // PC renamed or moved it): the file to copy it from, should that still have that content.
  std::unordered_map<std::string, const FileEntry*> copy_from;
  // Links the server lists that take the place of what is here (or fill a gap): nothing to fetch.
  std::vector<const ListedFile*> to_link;
  // Bytes the plan is expected to move: the tails of files that only grew, nothing for a push
  // whose content the server holds, the whole file otherwise.
  std::int64_t planned_bytes = 0;
};

struct PlanInput {
  const std::vector<FileEntry>& local;  // the scan
  const DigestMap& base;                // the digests last agreed
  const ServerListing& server;          // the listing, less what this PC's rules leave out
  // Paths the deletion plan takes care of: neither pushed nor fetched.
  const std::unordered_set<std::string>& leaves;
  bool push = true;  // false for an import: nothing goes to the server
  // Whether the server's version of a file may not take its place here (a link here is kept,
  // a listed link this PC cannot make); asked only of a file the plan would otherwise pull.
  std::function<bool(const ListedFile&)> server_version_left_out;
};

SyncPlan plan_sync(const PlanInput& in);

}  // namespace tavorin::sync
