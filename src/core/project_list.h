// The unified project list: this PC's projects and the server's, as the main window and
// tavorin-cli show them. No Qt.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json_text.h"

namespace tavorin {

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

}  // namespace tavorin
