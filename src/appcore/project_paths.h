// Whether a path exists, and the project name of a folder.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace tavorin::appcore {

// Whether anything (file, folder, link target) exists at `path`; false on any error.
bool path_exists(const std::filesystem::path& path);

// The project name of a folder: its last component once trailing separators are dropped,
// unchanged otherwise. No value for a folder without a name: a root ("/", "C:\"), "", "." or "..".
std::optional<std::string> project_name_of_folder(const std::string& folder);

}  // namespace tavorin::appcore
