// Where Claude Code keeps the session data of a local folder: ~/.claude/projects/<slug>.
#pragma once

#include <filesystem>
#include <string>
#include <utility>

namespace tavorin::claude {

// CLAUDE_DIR: the home folder joined with ".claude".
std::filesystem::path claude_dir();

// The folder path as Claude Code names it: absolute and normalised (Linux: links resolved, as
// getcwd reports it; Windows: GetFullPathNameW). Also the history's `project` value.
std::filesystem::path claude_project_path(const std::filesystem::path& folder);

// The slug Claude Code gives a folder path.
std::string path_to_slug(const std::filesystem::path& folder_path);

// (session-data folder, slug) for a local project folder; reads the file system only.
// `projects_base` defaults to claude_dir()/"projects".
std::pair<std::filesystem::path, std::string> find_claude_dir(
    const std::filesystem::path& local_path);
std::pair<std::filesystem::path, std::string> find_claude_dir(
    const std::filesystem::path& local_path, const std::filesystem::path& projects_base);

}  // namespace tavorin::claude
