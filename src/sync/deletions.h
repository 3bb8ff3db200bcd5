// Deletions that travel, for a project whose deletions are on: the server's tombstones, the
// deletion on the server of what this PC found gone, and the removal here, into the trash, of
// what another PC deleted.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/settings.h"
#include "sync/server_client.h"

namespace tavorin::sync {

// A one sync that would delete more than this share of a project's files (and more than
// MASS_DELETION_FILES of them) deletes nothing until the user agrees.
inline constexpr std::int64_t MASS_DELETION_DIVISOR = 4;
inline constexpr std::int64_t MASS_DELETION_FILES = 20;

// Whether deleting `deletions` of a project's `files` files needs the user's consent.
bool is_mass_deletion(std::int64_t deletions, std::int64_t files);

// The digest of each of `paths` the server holds a tombstone for. No value from a server without
// tombstones (it answers 404). Throws TransferError when the server gives no reply.
std::optional<std::unordered_map<std::string, std::string>> server_tombstones(
    ServerClient& server, const std::string& project, const std::string& category,
    const std::vector<std::string>& paths);

struct ServerDeletion {
  std::vector<std::string> deleted;    // deleted on the server
  std::vector<std::string> not_there;  // the server held no file there any more
  std::int64_t kept = 0;               // held in another version, or deletions are off there
};

// Asks the server to delete each file while it still holds the version named, and each empty
// folder while it still keeps it as one. A server without
// the request deletes nothing (all `kept`). Throws TransferError when the server gives no reply.
ServerDeletion delete_on_server(ServerClient& server, const core::Config& cfg,
                                const std::string& project, const std::string& category,
                                const std::vector<GonePath>& gone);
// delete_on_server on the server `cfg` names.
ServerDeletion delete_on_server(const core::Config& cfg, const std::string& project,
                                const std::string& category, const std::vector<GonePath>& gone);

enum class Removal {
  trashed,  // in the trash now (an empty folder: removed)
  changed,  // no longer the version named: left where it is
  failed,   // could not go to the trash: left where it is, `why` says why
};

// Moves the file `relative` of `folder` to the trash while it still has the digest `md5`, then
// removes the folders above it (up to `folder`, not included) that this left empty.
Removal remove_to_trash(const std::filesystem::path& folder, const std::string& relative,
                        const std::string& md5, std::string& why);

// Removes the empty folder `relative` of `folder` while it is still empty (a plain removal of
// one folder, never of what it holds), then the folders above it that this left empty. A
// folder that holds something now is `changed`; a link where it was is left alone (`changed`).
Removal remove_empty_folder(const std::filesystem::path& folder, const std::string& relative,
                            std::string& why);

}  // namespace tavorin::sync
