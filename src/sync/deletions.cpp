// The /tombstones and /files/delete requests, and removal into the trash.
#include "sync/deletions.h"

#include <algorithm>

#include "core/api.h"
#include "core/json_text.h"
#include "sync/path_text.h"
#include "sync/scan.h"
#include "sync/transfer_error.h"
#include "sync/trash.h"

namespace fs = std::filesystem;

namespace tavorin::sync {
namespace {

// Paths one request names, as the server takes them.
constexpr std::size_t PATHS_PER_REQUEST = 1000;

fs::path local_path(const fs::path& folder, const std::string& relative) {
  std::string local = relative;
  for (char& c : local) {
    if (c == '/') c = static_cast<char>(fs::path::preferred_separator);
  }
  return folder / path_from_utf8(local);
}

// Removes the folders above `relative` that are empty now, deepest first. Only the folders of
// the relative path itself: never the project's folder, nor above it.
void remove_emptied_parents(const fs::path& folder, const std::string& relative) {
  std::string parent = relative;
  for (auto slash = parent.rfind('/'); slash != std::string::npos; slash = parent.rfind('/')) {
    parent.resize(slash);
    std::error_code ec;
    const fs::path dir = local_path(folder, parent);
    // A link put where the folder was is the user's, empty target or not.
    if (fs::symlink_status(dir, ec).type() != fs::file_type::directory || ec) break;
    if (!fs::is_empty(dir, ec) || ec || !fs::remove(dir, ec)) break;
  }
}

}  // namespace

bool is_mass_deletion(std::int64_t deletions, std::int64_t files) {
  return deletions > MASS_DELETION_FILES && deletions * MASS_DELETION_DIVISOR > files;
}

std::optional<std::unordered_map<std::string, std::string>> server_tombstones(
    ServerClient& server, const std::string& project, const std::string& category,
    const std::vector<std::string>& paths) {
  std::unordered_map<std::string, std::string> found;
  for (std::size_t start = 0; start < paths.size(); start += PATHS_PER_REQUEST) {
    const std::size_t end = std::min(paths.size(), start + PATHS_PER_REQUEST);
    const std::vector<std::string> asked(paths.begin() + static_cast<std::ptrdiff_t>(start),
                                         paths.begin() + static_cast<std::ptrdiff_t>(end));
    TombstonesReply r = server.tombstones(project, category, asked);
    if (r.result.not_found()) return std::nullopt;
    if (!r.result) throw TransferError(r.result);
    for (auto& [path, md5] : r.tombstones) found[path] = std::move(md5);
  }
  return found;
}

ServerDeletion delete_on_server(const core::Config& cfg, const std::string& project,
                                const std::string& category, const std::vector<GonePath>& gone) {
  HttpServerClient server(cfg);
  return delete_on_server(server, cfg, project, category, gone);
}

ServerDeletion delete_on_server(ServerClient& server, const core::Config& cfg,
                                const std::string& project, const std::string& category,
                                const std::vector<GonePath>& gone) {
  ServerDeletion out;
  const CategoryHead head{project, cfg.pc_name(), category};
  for (std::size_t start = 0; start < gone.size(); start += PATHS_PER_REQUEST) {
    const std::size_t end = std::min(gone.size(), start + PATHS_PER_REQUEST);
    const std::vector<GonePath> batch(gone.begin() + static_cast<std::ptrdiff_t>(start),
                                      gone.begin() + static_cast<std::ptrdiff_t>(end));
    const DeletionReply r = server.delete_files(head, batch);
    if (r.result.not_found()) {
      out.kept += static_cast<std::int64_t>(gone.size() - start);
      return out;
    }
    if (!r.result) throw TransferError(r.result);
    const bool ok = r.ok;
    const auto& refused = r.refused;
    for (std::size_t i = start; i < end; ++i) {
      const auto it = refused.find(gone[i].path);
      if (!ok) {
        ++out.kept;
      } else if (it == refused.end()) {
        out.deleted.push_back(gone[i].path);
      } else if (it->second == "missing") {
        out.not_there.push_back(gone[i].path);
      } else {
        ++out.kept;
      }
    }
  }
  return out;
}

Removal remove_to_trash(const fs::path& folder, const std::string& relative, const std::string& md5,
                        std::string& why) {
  const fs::path file = local_path(folder, relative);
  try {
    // Read again just before it goes: a write since the scan keeps the file.
    if (file_hash(file) != md5) return Removal::changed;
    move_to_trash(file);
  } catch (const std::exception& e) {
    why = e.what();
    return Removal::failed;
  }
  remove_emptied_parents(folder, relative);
  return Removal::trashed;
}

Removal remove_empty_folder(const fs::path& folder, const std::string& relative, std::string& why) {
  const fs::path dir = local_path(folder, relative);
  std::error_code ec;
  const fs::file_type type = fs::symlink_status(dir, ec).type();
  if (type == fs::file_type::not_found) {
    remove_emptied_parents(folder, relative);
    return Removal::trashed;
  }
  if (type != fs::file_type::directory) return Removal::changed;
  // Emptiness is read again just before: something written since the scan keeps the folder,
  // and the removal itself takes only an empty one.
  if (!fs::is_empty(dir, ec) && !ec) return Removal::changed;
  if (!fs::remove(dir, ec)) {
    if (!fs::is_empty(dir, ec) && !ec) return Removal::changed;
    why = ec.message();
    return Removal::failed;
  }
  remove_emptied_parents(folder, relative);
  return Removal::trashed;
}

}  // namespace tavorin::sync
