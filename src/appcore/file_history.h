// The server's history of a project as the app and tavorin-cli show it: the files with
// something to restore, a file's versions, and restoring one, with every text in a user's words.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "appcore/jobs.h"
#include "core/settings.h"
#include "sync/history.h"

namespace tavorin::appcore {

// A path as the history shows and takes it: a file of the project as it is, one of the
// session data after "claude-data:".
std::string shown_history_path(const std::string& category, const std::string& path);
// The category and the path of a shown one.
std::pair<std::string, std::string> history_path_of(const std::string& shown);

struct HistoryListing : Outcome {
  std::vector<sync::HistoryFile> files;
};
// The project's files with earlier versions or deleted (only the deleted with `deleted_only`).
// Never throws; an older server without history is told so in `status`.
HistoryListing history_files(const core::Config& cfg, const std::string& name, bool deleted_only);

struct VersionListing : Outcome {
  std::vector<sync::FileVersion> versions;
};
// The versions of one file, newest first. Never throws.
VersionListing file_versions(const core::Config& cfg, const std::string& name,
                             const std::string& category, const std::string& path);

struct RestoreOutcome : Outcome {
  sync::Restored restored;
};
// Puts version `id` of the file back (0: the newest before the current one, or the deleted
// file), in the project's folder on this PC; the next sync sends it on. The caller holds the
// sync lock. Never throws: what went wrong is in `status`; the log names the restored path.
RestoreOutcome restore_file(core::Config& cfg, const std::string& name, const std::string& category,
                            const std::string& path, std::int64_t id);

// One line of `tavorin-cli versions`, starting with the version's id:
// "42  21/12/2026 14:05  1.2 KB  PC-Casa  attuale".
std::string version_line(const sync::FileVersion& v);
// One line of `tavorin-cli deleted`: "docs/old.md  eliminato il 21/12/2026 14:05 da PC-Casa,
// 1.2 KB, versione 42".
std::string deleted_line(const sync::HistoryFile& f);

// A version's cells in the history window.
struct VersionCells {
  std::int64_t id = 0;
  std::string date;  // "21/12/2026 14:05"
  std::string size;  // "1.2 KB"
  std::string pc;
  std::string note;  // "attuale", "eliminato da PC-Casa" or ""
};
VersionCells version_cells(const sync::FileVersion& v);
// When a version ended (its deletion, for a deleted file): "21/12/2026 14:05"; "" while current.
std::string version_cells_ended(const sync::FileVersion& v);

}  // namespace tavorin::appcore
