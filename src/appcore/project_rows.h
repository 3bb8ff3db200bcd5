// The unified project list: this PC's projects and the server's, as the main window and
// tavorin-cli show them, with the search filter; and the server browser's rows.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "appcore/front_end.h"
#include "core/json_fwd.h"
#include "core/project_list.h"

namespace tavorin::appcore {

// What this PC knows of a project's sync since the app started.
enum class SyncState { unknown, syncing, synced, failed };
struct ProjectState {
  SyncState state = SyncState::unknown;
  std::string error;  // the last failure's cause, for `failed`
};
using ProjectStates = std::map<std::string, ProjectState>;

struct ProjectRow {
  std::string name;
  std::string type;   // "local" or "server"
  std::string stato;  // "Sincronizzato", "Non trovato", "Sul server (...)"
  std::int64_t size = 0;
  std::string last_sync;
  std::string path;            // local folder, or "Da importare"
  RowTag tag = RowTag::plain;  // local, server or error
  std::string state_detail;    // the last error of a project whose sync failed
};

// Rows from the listed projects (settings order), the reply of
// GET /projects?app_only=true (no value when it failed) and the projects' states. The "Stato" of
// a project of this PC whose folder exists: "Sincronizzazione..." while it syncs, "Errore" after
// a failure (its cause in `state_detail`), "Incompleto" when its last sync or import left files
// behind (the entry's `left_over`), "Mai sincronizzato" without a last sync, "Non verificato"
// when the server's list did not come, else "Sincronizzato". `paused`: every project of this PC
// whose folder exists and that is not syncing reads "In pausa", what it read before in its
// tooltip.
std::vector<ProjectRow> build_unified_list(const std::vector<core::ProjectEntry>& projects,
                                           const std::optional<core::Json>& reply,
                                           const ProjectStates& states = {}, bool paused = false);
// The same of a list value as the settings hold it (core::project_entries).
std::vector<ProjectRow> build_unified_list(const core::Json& projects,
                                           const std::optional<core::Json>& reply,
                                           const ProjectStates& states = {}, bool paused = false);

// Local rows first, then by name comparing character codes; stable.
std::vector<ProjectRow> sorted_rows(std::vector<ProjectRow> rows);

// "{n_local} locali | {n_server} sul server | Totale: {n}".
std::string summary_status(const std::vector<ProjectRow>& rows);

// "1.2 MB", "2 KB", "512 B", rounding half to even.
std::string format_size(std::int64_t size_bytes);

// A stamp "2026-12-21 00:44" as the list shows it: "21/12 00:44" in `this_year` ("2026"),
// "21/12/25 00:44" in another; a text of another form as it is.
std::string short_date(const std::string& stamp, const std::string& this_year);

// The rows as the main list shows them: sorted, a size of 0 and an empty last sync as "-", the
// last sync in its short form with the full stamp as its tooltip.
std::vector<ListRow> list_rows(const std::vector<ProjectRow>& rows);

// The rows whose name or folder contains the search text, both compared in lower case. The
// search text is lower-cased first and then stripped of white space at both ends, as the user
// typed it; an empty one keeps every row.
std::vector<ProjectRow> filter_rows(const std::vector<ProjectRow>& rows, const std::string& search);

// The server browser's content for a reply of GET /projects (no value: the request failed):
// rows of "Progetto", "File", "Claude", "Peso", "PC" and the status line.
struct ServerListing {
  std::vector<std::vector<std::string>> rows;
  std::string status;
  bool ok = false;  // false: only the status changes, the rows stay as they were
};
ServerListing server_listing(const std::optional<core::Json>& reply);

}  // namespace tavorin::appcore
