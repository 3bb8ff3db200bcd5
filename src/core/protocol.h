// The sync server's protocol records and their JSON forms (members in protocol order).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/json_fwd.h"

namespace tavorin::core {

// A JSON field counts as set when present and not false, 0, "", [], {} or null.
bool counts_as_set(const Json& object, const std::string& key);

// One file of a push, or of a pull or fetch reply. `exec` goes as `"exec": true`, after
// `path`, only when the file is executable (its owner may run it). A reader that does not know
// the member passes it over; a client that finds it absent leaves the written file's mode as
// it would have been without it.
struct FilePayload {
  std::string path;
  std::string content_b64;
  bool exec = false;
};

struct PushRequest {
  std::string project;
  std::string pc_name;
  std::string category;
  std::vector<FilePayload> files;
  std::string source = "app";
};

struct PushResponse {
  bool ok = false;
  std::int64_t saved = 0;
};

struct PullRequest {
  std::string project;
  std::string pc_name;
  std::string category;
  std::int64_t offset = 0;
};

struct ServerProject {
  std::string name;
  std::int64_t total_size = 0;
  std::string last_modified;
  std::vector<std::string> pcs;
  std::int64_t project_files = 0;
  std::int64_t claude_files = 0;
};

inline constexpr const char* CATEGORY_PROJECT_FILES = "project-files";
inline constexpr const char* CATEGORY_CLAUDE_DATA = "claude-data";

// The per-project options a server holds (/options), each on or off, off unless set: every PC
// of the project reads the same. "gitignore": the project's .gitignore files count as its
// ignore rules beside .tavorinignore.
inline constexpr const char* OPTION_GITIGNORE = "gitignore";
inline constexpr const char* PROJECT_OPTIONS[] = {OPTION_GITIGNORE};

Json to_json(const FilePayload& f);
Json to_json(const PushRequest& r);
Json to_json(const PullRequest& r);
Json to_json(const ServerProject& p);

// Readers of replies: lenient, absent or mistyped fields take their defaults.
PushResponse push_response_from(const Json& reply);
// The `projects` list of a /projects reply; elements that are not objects or lack a text
// `name` are dropped.
std::vector<ServerProject> server_projects_from(const Json& reply);

}  // namespace tavorin::core
