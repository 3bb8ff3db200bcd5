// Project folders as the settings hold them, and the project name of a folder.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "core/json_fwd.h"

namespace tavorin::appcore {

// The entry's `path` when it is a text, else "".
std::string entry_path(const core::Json& entry);

// Whether anything (file, folder, link target) exists at `path`; false on any error.
bool path_exists(const std::filesystem::path& path);

// The project name of a folder: its last component once trailing separators are dropped,
// unchanged otherwise. No value for a folder without a name: a root ("/", "C:\"), "", "." or "..".
std::optional<std::string> project_name_of_folder(const std::string& folder);

// Whether `name` is a key of cfg["projects"] in the given settings object.
bool is_configured_project(const core::Json& settings, const std::string& name);

}  // namespace tavorin::appcore
