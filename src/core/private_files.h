// Files and folders for the user alone, as Claude Code's data and the settings folder need them.
#pragma once

#include <filesystem>

namespace tavorin::core {

// Creates `dir` and every missing folder above it as 0700 (read, write and enter for the owner
// alone); folders that exist keep their mode. On Windows the user's profile already keeps its
// folders to the user: plain folders are made. Throws std::filesystem::filesystem_error when a
// folder cannot be made or a file stands where one must be.
void create_private_folders(const std::filesystem::path& dir);

// Makes `dir` as create_private_folders does and closes what it already holds to other users:
// the folder itself and every folder below it 0700, every file 0600, so that what an earlier
// version wrote with the usual modes is tightened. Links are neither followed nor changed; what
// cannot be changed is left as it was. For the settings folder at start, which names every
// project path. On Windows only the folder is made. Throws as create_private_folders.
void keep_folder_private(const std::filesystem::path& dir);

// Makes an existing file its owner's alone (0600), for a file that was not written here and so
// could not be created so. A failure is no error: the file is then left as it was. Nothing on
// Windows.
void make_private(const std::filesystem::path& file) noexcept;

}  // namespace tavorin::core
