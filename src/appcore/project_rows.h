// The unified project list: this PC's projects and the server's, as the main window and
// tavorin-cli show them, with the search filter; and the server browser's rows.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "appcore/front_end.h"
#include "core/json_text.h"

namespace tavorin::appcore {

struct ProjectRow {
  std::string name;
  std::string type;   // "local" or "server"
  std::string stato;  // "Sincronizzato", "Non trovato", "Sul server (...)"
  std::int64_t size = 0;
  std::string last_sync;
  std::string path;  // local folder, or "Da importare"
  std::string tag;   // "local" or "server"
};

// Rows from a snapshot of cfg["projects"] (settings order) and the reply of
// GET /projects?app_only=true (no value when it failed).
std::vector<ProjectRow> build_unified_list(const Json& projects, const std::optional<Json>& reply);

// Local rows first, then by name comparing character codes; stable.
std::vector<ProjectRow> sorted_rows(std::vector<ProjectRow> rows);

// "{n_local} locali | {n_server} sul server | Totale: {n}".
std::string summary_status(const std::vector<ProjectRow>& rows);

// "1.2 MB", "2 KB", "512 B", rounding half to even.
std::string format_size(std::int64_t size_bytes);

// The rows as the main list shows them: sorted, a size of 0 and an empty last sync as "-".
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
ServerListing server_listing(const std::optional<Json>& reply);

}  // namespace tavorin::appcore
