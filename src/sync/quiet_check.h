// The quiet sync: when the server's change counter of a project is still the one its last
// sync ended in step with, and this PC's files are still those that sync agreed on, nothing can
// need to move. Then a sync reads only its own folders' metadata (the scan records vouch for the
// digests) and asks the server one small question: no listing, no digest.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "core/settings.h"
#include "sync/hash_state.h"
#include "sync/scan.h"
#include "sync/server_client.h"

namespace tavorin::sync {

// What the last sync of a project that ended in step saw: the server's counter with its
// listings, and whether the project's .gitignore files counted as rules.
struct QuietMark {
  std::int64_t generation = 0;
  bool gitignore = false;
  // The digests the sync agreed on, each category's as DigestMap::fingerprint gives it.
  std::string files_print, claude_print;
  // The project's empty folders agreed on, as the fingerprint of each with the digest of no
  // content; no value when the server keeps no folders.
  std::optional<std::string> folders_print;
  // What that sync left out and a quiet one says again: the server's files this PC cannot hold
  // by name, and the listed files the project's rules leave out here.
  std::int64_t names_left_out = 0;
  std::int64_t excluded_there = 0;
  // The largest file its scans took (ServerClient::largest_file): the check's scans take the
  // same.
  std::int64_t max_file_size = MAX_FILE_SIZE;
};

// The file that holds the marks, in the settings folder.
std::filesystem::path quiet_marks_file(const core::Config& cfg);

// The project's mark; no value when there is none or the file cannot be read.
std::optional<QuietMark> read_quiet_mark(const core::Config& cfg, const std::string& project);
// Records the project's mark, or with no value drops it. Never throws: a mark that cannot be
// written only costs the next sync its listing.
void write_quiet_mark(const core::Config& cfg, const std::string& project,
                      const std::optional<QuietMark>& mark);

// The project's change counter on the server now (POST /wait asked to answer at once); no value
// when the server does not answer or has no counters.
std::optional<std::int64_t> server_counter(ServerClient& server, const std::string& project);

// Whether both categories of the project hold here exactly what the mark's sync agreed on: the
// same files at the same digests, each vouched for by its scan record, and the project's empty
// folders those agreed on (when the mark names them). Only metadata is read. The counts of the
// files the walk left out here go to `left_out_here` when given.
bool unchanged_here(const core::Config& cfg, const std::string& project,
                    const std::filesystem::path& folder, const std::filesystem::path& sessions,
                    const QuietMark& mark, LeftOutCounts* left_out_here = nullptr);

}  // namespace tavorin::sync
