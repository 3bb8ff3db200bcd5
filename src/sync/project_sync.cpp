// One project brought in step in both directions, and the import of a server project.
#include "sync/project_sync.h"

#include <optional>
#include <stdexcept>

#include "claude/history.h"
#include "claude/session_dir.h"
#include "core/protocol.h"
#include "sync/path_text.h"
#include "sync/transfer.h"
#include "sync/transfer_error.h"

namespace fs = std::filesystem;

namespace tavorin {
bool is_plain_folder_name(const std::string& name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of(std::string("/\\:\0", 4)) == std::string::npos;
}

std::string to_text(const SyncResult& r) {
  return "{'pushed_files': " + std::to_string(r.pushed_files) +
         ", 'pushed_claude': " + std::to_string(r.pushed_claude) +
         ", 'pulled_files': " + std::to_string(r.pulled_files) +
         ", 'pulled_claude': " + std::to_string(r.pulled_claude) + "}";
}

SyncResult sync_project(Config& cfg, const std::string& project_name, const fs::path& local_path) {
  SyncResult result;
  // Files the server refused do not hold back the rest of the sync: the error that counts them
  // is thrown once everything else has moved.
  std::optional<TransferError> refused;
  auto push = [&](const fs::path& folder, const std::string& category) -> std::int64_t {
    try {
      return push_files(cfg, project_name, folder, category);
    } catch (const TransferError& e) {
      if (e.refused_files == 0) throw;
      refused = refused ? refused->with_more_refused(e.refused_files) : e;
      return 0;
    }
  };
  result.pushed_files = push(local_path, CATEGORY_PROJECT_FILES);
  // Located once: the same folder is pushed and then pulled into.
  const fs::path claude_proj = find_claude_dir(local_path).first;
  if (fs::is_directory(claude_proj)) result.pushed_claude = push(claude_proj, CATEGORY_CLAUDE_DATA);
  result.pulled_files = pull_files(cfg, project_name, local_path, CATEGORY_PROJECT_FILES);
  fs::create_directories(claude_proj);
  result.pulled_claude = pull_files(cfg, project_name, claude_proj, CATEGORY_CLAUDE_DATA);
  if (result.pulled_claude > 0) update_history_for_sessions(local_path, claude_proj);
  if (refused) throw *refused;
  return result;
}

ImportResult import_project(Config& cfg, const std::string& project_name,
                            const fs::path& dest_parent) {
  if (!is_plain_folder_name(project_name)) {
    throw std::runtime_error("'" + project_name + "' is not a valid folder name");
  }
  ImportResult result;
  result.destination = dest_parent / path_from_utf8(project_name);
  fs::create_directories(result.destination);
  result.project_files = pull_files(cfg, project_name, result.destination, CATEGORY_PROJECT_FILES);
  const fs::path claude_proj = find_claude_dir(result.destination).first;
  fs::create_directories(claude_proj);
  result.claude_files = pull_files(cfg, project_name, claude_proj, CATEGORY_CLAUDE_DATA);
  if (result.claude_files > 0) update_history_for_sessions(result.destination, claude_proj);

  const std::string destination_text = utf8_text(result.destination);
  cfg.change([&](Json& data) {
    if (!data.contains("projects") || data["projects"].is_null()) {
      data["projects"] = Json::object();
    }
    Json& projects = data["projects"];
    if (!projects.is_object()) throw std::runtime_error("settings key projects is not an object");
    projects[project_name] = Json{{"path", destination_text}, {"imported", true}};
  });
  save_config(cfg);
  return result;
}

}  // namespace tavorin
