// Asking the update service for a newer version, and replacing the running executable.
#pragma once

#include <optional>
#include <string>

namespace tavorin {

struct UpdateInfo {
  std::string version;
  std::string url;
  std::string changelog;
};

// > 0 when a is newer than b, < 0 when older, 0 when equal; throws std::invalid_argument when a
// part is not a whole number.
int _version_compare(const std::string& a, const std::string& b);

// GET {update_base_url}/update/check; an UpdateInfo when a newer version is offered.
std::optional<UpdateInfo> check_for_update(const std::string& update_base_url);

// Whether this build can verify and replace itself (false on Linux).
bool self_update_supported();

// Download, verify, swap and restart; true when the new executable runs. The caller then ends.
bool do_self_update(const std::string& download_url);

// Deletes "<exe>.old" left by an earlier update; logs "Cleaned up old backup".
void cleanup_old_backup();

}  // namespace tavorin
