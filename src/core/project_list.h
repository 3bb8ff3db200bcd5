// The projects of this PC as config.json lists them, and the one place that reads and edits
// that list. An entry's text form stays as it was: members this type does not name are kept.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/json_fwd.h"

namespace tavorin::core {

class Config;

// One listed project.
struct ProjectEntry {
  std::string name;
  std::string path;            // the folder, UTF-8; "" when absent or not a text
  bool imported = false;       // it came to this PC by an import
  std::string last_sync;       // "YYYY-MM-DD HH:MM" of the last sync that succeeded; "" for none
  std::int64_t left_over = 0;  // files its last sync or import left behind; stored while not 0
  // The entry's members this type does not name, as they were (an object); null for none.
  std::shared_ptr<const Json> unknown;
};

// The list is not a JSON object (missing and null read as an empty list), or an edit meets an
// entry that is not there. Nothing has been changed when it is thrown.
struct ProjectListError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The entries of a list value (the object under "projects"), in its order: null gives none; a
// value that is not an object throws ProjectListError. An entry that is not an object reads as
// a name without a folder.
std::vector<ProjectEntry> project_entries(const Json& list);

// Throws ProjectListError when the settings object holds a "projects" value that is neither
// missing, null nor an object; load_config refuses such a file with it.
void check_project_list(const Json& settings);

// An empty list, for fresh settings.
void start_project_list(Json& settings);

// ---- over the settings `cfg`, each one read or one change under the settings lock; every one
// throws ProjectListError for a list that is not an object, and an edit then changes nothing.
// None saves.

// The listed projects in the settings' order.
std::vector<ProjectEntry> listed_projects(const Config& cfg);
std::optional<ProjectEntry> find_project(const Config& cfg, const std::string& name);
// The folder of `name`; "" when it is not listed or has none.
std::string project_folder(const Config& cfg, const std::string& name);
bool is_listed(const Config& cfg, const std::string& name);
// Lists `entry` under its name, in the place of any entry of that name, else last. The stored
// entry holds what `entry` says and nothing else: `path`, then `imported` when true, `last_sync`
// when not "", `left_over` when not 0, then the members of `unknown`.
void put_project(Config& cfg, const ProjectEntry& entry);
// Drops `name` from the list; false when it was not there.
bool remove_project(Config& cfg, const std::string& name);
// Sets `last_sync` to the local time now (and `left_over`, dropped while 0) in the entry of
// `name`, which must still be there: a project removed while its job ran is not re-created, and
// ProjectListError says it is gone. The entry's other members stay as they are.
void stamp_last_sync(Config& cfg, const std::string& name, std::int64_t left_over = 0);

}  // namespace tavorin::core
