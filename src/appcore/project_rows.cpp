// Building the unified project list from the settings and the server's project list.
#include "appcore/project_rows.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <system_error>

#include "appcore/texts.h"
#include "core/json_text.h"
#include "core/local_time.h"
#include "core/protocol.h"
#include "core/text_case.h"

namespace tavorin::appcore {
namespace {

std::string joined(const std::vector<std::string>& names) {
  std::string out;
  for (const auto& n : names) {
    if (!out.empty()) out += ", ";
    out += n;
  }
  return out;
}

// value / divisor rounded to `decimals` places, exact halves to the even neighbour, as text.
std::string round_half_even(std::int64_t value, std::int64_t divisor, int decimals) {
  std::int64_t scale = decimals == 1 ? 10 : 1;
  std::int64_t num = value * scale;
  std::int64_t q = num / divisor, r = num % divisor;
  // Goes up past the half, and on an exact half only from an odd quotient. With a divisor of 1024,
  // 2560 has quotient 2 and remainder 512 and stays 2, while 3584 has quotient 3 and the same
  // remainder and becomes 4.
  if (2 * r > divisor || (2 * r == divisor && q % 2 == 1)) ++q;
  if (decimals == 0) return std::to_string(q);
  // With one decimal, `q` counts tenths: 1310720 bytes are 12.5 tenths of a MB, the half goes to
  // the even 12, and the text is "1.2".
  return std::to_string(q / 10) + "." + std::to_string(q % 10);
}

}  // namespace

std::vector<ProjectRow> build_unified_list(const core::Json& projects,
                                           const std::optional<core::Json>& reply,
                                           const ProjectStates& states, bool paused) {
  return build_unified_list(core::project_entries(projects), reply, states, paused);
}

std::vector<ProjectRow> build_unified_list(const std::vector<core::ProjectEntry>& projects,
                                           const std::optional<core::Json>& reply,
                                           const ProjectStates& states, bool paused) {
  std::map<std::string, core::ServerProject> by_name;
  std::vector<core::ServerProject> server_list;
  if (reply) {
    server_list = core::server_projects_from(*reply);
    // The map serves the lookups by name, where the last of two entries with one name wins;
    // `server_list` keeps the reply's order for the rows added at the end. Without a reply both
    // stay empty, so no server row appears.
    for (const auto& p : server_list) by_name[p.name] = p;
  }

  std::vector<ProjectRow> rows;
  std::set<std::string> listed;
  for (const core::ProjectEntry& entry : projects) {
    const std::string& name = entry.name;
    listed.insert(name);
    ProjectRow row;
    row.name = name;
    row.type = "local";
    row.path = entry.path;
    std::error_code ec;
    // The settings hold UTF-8; a narrow path would be read in the ANSI code page on Windows.
    const std::filesystem::path folder(std::u8string(row.path.begin(), row.path.end()));
    // An empty path is ruled out before the disk is asked. The error code keeps exists() from
    // throwing, so a folder that cannot be examined counts as not found.
    bool exists = !row.path.empty() && std::filesystem::exists(folder, ec);
    auto server = by_name.find(name);
    // The size is the server's figure, not a measure of the local folder. It is 0 when the server
    // did not answer or does not list the project, which list_rows() shows as "-".
    row.size = server != by_name.end() ? server->second.total_size : 0;
    row.last_sync = entry.last_sync;
    if (row.last_sync.empty() && server != by_name.end())
      row.last_sync = server->second.last_modified;
    row.stato = exists ? text::STATE_SYNCED : text::STATE_NOT_FOUND;
    // A project whose folder is gone takes the server's row colour, but its type stays "local":
    // sorted_rows() and summary_status() still treat it as this PC's.
    row.tag = exists ? RowTag::local : RowTag::server;
    const auto known = states.find(name);
    const SyncState state = known != states.end() ? known->second.state : SyncState::unknown;
    // The order of the branches is their precedence. A missing folder keeps "not found" whatever
    // its sync state, and a failure hides left-over files, which in turn hide a missing last sync
    // or a silent server.
    if (!exists) {
    } else if (state == SyncState::syncing) {
      row.stato = text::STATE_SYNCING;
    } else if (state == SyncState::failed) {
      row.stato = text::STATE_FAILED;
      row.tag = RowTag::error;
      // `known` can be dereferenced here: the state is `failed` only when the lookup found an
      // entry, since a project without one counts as `unknown`.
      row.state_detail = known->second.error;
    } else if (const std::int64_t left = entry.left_over; left > 0) {
      // The last sync or import left files behind: never "in step".
      row.stato = text::STATE_INCOMPLETE;
      row.tag = RowTag::error;
      row.state_detail = text::incomplete_detail(left);
    } else if (state == SyncState::unknown && entry.last_sync.empty()) {
      // Only for `unknown`: a project synced since the app started has the state `synced` and
      // passes this branch, even if its entry holds no last sync yet.
      row.stato = text::STATE_NEVER_SYNCED;
    } else if (!reply) {
      // What this PC changed since may not have reached a server that does not answer.
      row.stato = text::STATE_UNCHECKED;
      row.state_detail = text::UNCHECKED_DETAIL;
    }
    // A sync under way when the pause came ends first; what the row said before stays in
    // its tooltip.
    if (paused && exists && state != SyncState::syncing) {
      // The tooltip must be put together before `stato` is overwritten below, because it quotes
      // the old state. A failed project gets the pause text, a line break, then its failed state
      // and the cause. The tag is left alone, so the row keeps its error colour.
      row.state_detail = row.state_detail.empty() ? std::string(text::PAUSED_DETAIL)
                                                  : std::string(text::PAUSED_DETAIL) + "\n" +
                                                        row.stato + ": " + row.state_detail;
      row.stato = text::STATE_PAUSED;
    }
    rows.push_back(std::move(row));
  }
  for (const auto& p : server_list) {
    // A project in the settings already has its row, even when its folder is missing, so it is not
    // offered a second time as one to import.
    if (listed.contains(p.name)) continue;
    ProjectRow row;
    row.name = p.name;
    row.type = "server";
    std::string pcs = joined(p.pcs);
    row.stato = text::on_server_state(pcs);
    row.size = p.total_size;
    row.last_sync = p.last_modified;
    // This is a label in the place of a folder, and filter_rows() searches it like a path: typing
    // part of it finds the projects that are only on the server.
    row.path = text::TO_IMPORT;
    row.tag = RowTag::server;
    rows.push_back(std::move(row));
  }
  return rows;
}

std::vector<ProjectRow> sorted_rows(std::vector<ProjectRow> rows) {
  std::stable_sort(rows.begin(), rows.end(), [](const ProjectRow& a, const ProjectRow& b) {
    bool a_local = a.type == "local", b_local = b.type == "local";
    // When just one of the two is local, that one goes first. Names are compared only within the
    // same group.
    if (a_local != b_local) return a_local;
    return a.name < b.name;  // std::string compares bytes: UTF-8 keeps code point order
  });
  return rows;
}

std::string summary_status(const std::vector<ProjectRow>& rows) {
  auto local = std::count_if(rows.begin(), rows.end(), [](auto& r) { return r.type == "local"; });
  auto server = std::count_if(rows.begin(), rows.end(), [](auto& r) { return r.type == "server"; });
  return text::list_summary(local, server, rows.size());
}

std::string format_size(std::int64_t size_bytes) {
  if (size_bytes >= 1048576) return round_half_even(size_bytes, 1048576, 1) + " MB";
  // The unit is chosen before rounding, so 1048575 bytes, one short of a MB, read "1024 KB".
  if (size_bytes >= 1024) return round_half_even(size_bytes, 1024, 0) + " KB";
  return std::to_string(size_bytes) + " B";
}

std::string short_date(const std::string& stamp, const std::string& this_year) {
  // "YYYY-MM-DD HH:MM", the form of every stamp of ours and of tavorin-server; another form is
  // shown as it came.
  const bool ours = stamp.size() == 16 && stamp[4] == '-' && stamp[7] == '-' && stamp[10] == ' ' &&
                    stamp[13] == ':';
  if (!ours) return stamp;
  const std::string day_month = stamp.substr(8, 2) + "/" + stamp.substr(5, 2);
  const std::string year = stamp.substr(0, 4);
  // The tail from position 10 brings its own leading space. "2025-12-21 00:44" seen in 2026 is
  // "21/12" + "/25" + " 00:44".
  return day_month + (year == this_year ? "" : "/" + year.substr(2)) + stamp.substr(10);
}

std::vector<ListRow> list_rows(const std::vector<ProjectRow>& rows) {
  // Read once, so that rows built across midnight on New Year's Eve all leave out the same year.
  const std::string this_year = core::local_time_text("%Y");
  std::vector<ListRow> out;
  // sorted_rows() takes its argument by value: a copy is sorted and the caller's order stays as it
  // was.
  for (const ProjectRow& row : sorted_rows(rows)) {
    ListRow shown;
    shown.name = row.name;
    shown.state = row.stato;
    shown.size = row.size == 0 ? "-" : format_size(row.size);
    shown.last_sync = row.last_sync.empty() ? "-" : short_date(row.last_sync, this_year);
    shown.path = row.path;
    shown.tag = row.tag;
    shown.state_tooltip = row.state_detail;
    shown.last_sync_tooltip = row.last_sync;
    out.push_back(std::move(shown));
  }
  return out;
}

std::vector<ProjectRow> filter_rows(const std::vector<ProjectRow>& rows,
                                    const std::string& search) {
  const std::u32string query = core::trimmed(core::lower_case(search));
  if (query.empty()) return rows;
  std::vector<ProjectRow> shown;
  for (const ProjectRow& row : rows) {
    if (core::lower_case(row.name).find(query) != std::u32string::npos ||
        core::lower_case(row.path).find(query) != std::u32string::npos)
      shown.push_back(row);
  }
  return shown;
}

ServerListing server_listing(const std::optional<core::Json>& reply) {
  ServerListing listing;
  // An empty object is treated like a failed request. An empty array is not caught here and goes
  // on to a listing with `ok` set, which lets the front end clear its rows.
  if (!reply || (reply->is_object() && reply->empty())) {
    listing.status = text::BROWSER_NO_REPLY;
    return listing;
  }
  const std::vector<core::ServerProject> projects = core::server_projects_from(*reply);
  for (const core::ServerProject& p : projects) {
    listing.rows.push_back({p.name, std::to_string(p.project_files), std::to_string(p.claude_files),
                            format_size(p.total_size), joined(p.pcs)});
  }
  listing.status = text::browser_total(projects.size());
  listing.ok = true;
  return listing;
}

}  // namespace tavorin::appcore
