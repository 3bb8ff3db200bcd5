// Syncing one whole project (both categories) and importing a server project.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "core/settings.h"

namespace tavorin {

struct SyncResult {
  std::int64_t pushed_files = 0;
  std::int64_t pushed_claude = 0;
  std::int64_t pulled_files = 0;
  std::int64_t pulled_claude = 0;
};

// {'pushed_files': 2, 'pushed_claude': 0, 'pulled_files': 1, 'pulled_claude': 0}
std::string to_text(const SyncResult& r);

struct ImportResult {
  std::int64_t project_files = 0;
  std::int64_t claude_files = 0;
  std::filesystem::path destination;
};

// Push both categories, then pull both, then register pulled sessions. Errors pass to the
// caller: a server that does not answer, refuses the key or refuses a request throws
// TransferError (sync/transfer_error.h); files it refused throw it after the rest has moved. The
// caller holds the sync lock for the whole job.
SyncResult sync_project(Config& cfg, const std::string& project_name,
                        const std::filesystem::path& local_path);

// Whether a server project's name can be a folder's name here: not empty, not "." or "..", and
// no separator, drive colon or NUL in it.
bool is_plain_folder_name(const std::string& name);

// Pull a server project into dest_parent/project_name and record it in cfg (imported: true).
// A pull the server did not complete throws TransferError and records nothing.
// Throws std::runtime_error("'{name}' is not a valid folder name") for a refused name.
ImportResult import_project(Config& cfg, const std::string& project_name,
                            const std::filesystem::path& dest_parent);

}  // namespace tavorin
