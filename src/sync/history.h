// The server's history of a project: the versions of a path, the paths with something to
// restore, and putting one version back in its place here.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/settings.h"
#include "sync/server_client.h"

namespace tavorin::sync {

// One version the server holds of a file. Times are seconds since the epoch.
struct FileVersion {
  std::int64_t id = 0;
  std::string category;
  std::string path;
  std::string md5;
  std::int64_t size = 0;
  bool executable = false;
  std::string link;
  std::string pc_name;           // the PC that pushed it
  std::int64_t saved_at = 0;     // when it was pushed
  std::int64_t replaced_at = 0;  // when a push or a deletion ended it; 0 while it is current
  std::string deleted_by;        // the PC whose deletion ended it; "" otherwise
  bool current() const { return replaced_at == 0; }
};

// A path of the project with earlier versions, or deleted.
struct HistoryFile {
  std::string category;
  std::string path;
  bool deleted = false;
  std::int64_t versions = 0;
  FileVersion newest;
};

// A server that keeps no history (it answers the history endpoints with 404).
struct HistoryUnsupported : std::runtime_error {
  HistoryUnsupported() : std::runtime_error("the server keeps no history of files") {}
};

// The versions of one path, newest first; empty when the server holds none. Throws
// HistoryUnsupported, TransferError when the server gives no reply.
std::vector<FileVersion> list_versions(ServerClient& server, const std::string& project,
                                       const std::string& category, const std::string& path);
std::vector<FileVersion> list_versions(const core::Config& cfg, const std::string& project,
                                       const std::string& category, const std::string& path);

// The project's paths with earlier versions or deleted (only the deleted with `deleted_only`),
// the most recently changed first. Throws as list_versions.
std::vector<HistoryFile> list_history_files(ServerClient& server, const std::string& project,
                                            bool deleted_only);
std::vector<HistoryFile> list_history_files(const core::Config& cfg, const std::string& project,
                                            bool deleted_only);

// The version `restore` takes when none is named: the newest before the current one, or, for a
// deleted file, the last one it had. No value when there is none.
std::optional<FileVersion> version_to_restore(const std::vector<FileVersion>& versions);

struct Restored {
  FileVersion version;
  // This PC's own version, kept beside it first under a conflict copy's name; "" when the file
  // was absent, already that version, or one the server's history holds.
  std::string kept_as;
  bool unchanged = false;  // the file already held the version
};

// Writes `chosen`, one of `versions` (the path's versions as the server listed them), to `path`
// in `folder`, the local folder of the category, and records it so that the next sync sends it
// on as the newest version. A local file at the path whose content the history does not hold
// is kept first as a conflict copy. The caller holds the sync lock. Throws HistoryUnsupported,
// TransferError when the server gives no reply, std::runtime_error for a version whose content
// does not match its digest, or a file that cannot be moved or written (the local file is then
// where it was).
Restored restore_version(ServerClient& server, core::Config& cfg, const std::string& project,
                         const std::filesystem::path& folder,
                         const std::vector<FileVersion>& versions, const FileVersion& chosen);
// The three above on the server `cfg` names.
Restored restore_version(core::Config& cfg, const std::string& project,
                         const std::filesystem::path& folder,
                         const std::vector<FileVersion>& versions, const FileVersion& chosen);

}  // namespace tavorin::sync
