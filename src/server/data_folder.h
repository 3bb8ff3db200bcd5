// The data folder holds every synced file of every user's projects: it and the database files
// are for the server's own user alone, whatever the umask.
#pragma once

#include <filesystem>

namespace tavorin::server {

// Creates `dir` (its missing parents with the usual mode) as 0700. An existing folder keeps
// its mode: when group or others may use it, a warning says so, since the folder may have
// been opened on purpose. Throws std::filesystem::filesystem_error when it cannot be made.
void prepare_data_folder(const std::filesystem::path& dir);

// The same without the warning, for the store, which may be opened without the executable.
void create_private_folder(const std::filesystem::path& dir);

// Makes `file` 0600, creating it empty when `create` and it is absent. An absent file that is
// not to be created is left absent. Throws std::runtime_error naming the file on failure.
void keep_private(const std::filesystem::path& file, bool create);

}  // namespace tavorin::server
