// Push and pull of one category of one project between a local folder and the sync server.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>

#include "core/json_text.h"
#include "core/protocol.h"
#include "core/settings.h"

namespace tavorin {

// A push batch is sent when it holds this many files...
inline constexpr std::size_t PUSH_BATCH_FILES = 50;
// ...or when the raw sizes of its files add up to this many bytes or more.
inline constexpr std::int64_t PUSH_BATCH_BYTES = 5242880;
// A pull reads at most this many pages.
inline constexpr int PULL_MAX_PAGES = 50;

// The hash-state key of a project's category: "{project}:{category}".
std::string hash_state_key(const std::string& project_name, const std::string& category);

// Sends the files of `folder` whose digest differs from the hash state, in batches, and records
// the digests of the batches the server accepted. Returns the sum of the accepted `saved`
// counts (0 when nothing changed; then the hash state is not written). Batches the server
// refused throw one TransferError counting their files, after the other batches went and were
// recorded; a server that stops answering (or refuses the key) throws at once, what it accepted
// before recorded. A changed file that can no longer be read throws, and then nothing of this
// push is recorded.
std::int64_t push_files(Config& cfg, const std::string& project_name,
                        const std::filesystem::path& folder,
                        const std::string& category = CATEGORY_PROJECT_FILES);

// Fetches the server's files page by page and writes those whose content differs from the local
// copy (see PullDestination). Returns the number of files written. The hash state is saved at
// the end, also when a page failed. A page the server did not give throws TransferError (the
// pages before it stay written); otherwise it throws only when the hash state cannot be loaded
// or saved.
std::int64_t pull_files(Config& cfg, const std::string& project_name,
                        const std::filesystem::path& dest_folder,
                        const std::string& category = CATEGORY_PROJECT_FILES);

// What one pull reply gave.
struct PullPage {
  std::int64_t written = 0;
  // The offset of the next page; no value when paging ends with this reply.
  std::optional<std::int64_t> next_offset;
};

// Writes the entries of pull replies into one destination folder and keeps the digest map of
// the pull's hash-state key. Every entry is handled on its own: a malformed entry, a path that
// would leave the folder (absolute, a drive, an empty, "." or ".." component, or an existing
// parent component that is a link), a local change not yet on the server, or a failed write
// logs one line and the next entry follows. Files are written beside the target and renamed
// over it, so a failed write leaves the old file whole.
class PullDestination {
 public:
  // `known` is the map of path to digest, changed in place.
  PullDestination(std::filesystem::path dest_folder, Json& known);

  // Removes unfinished writes of an earlier pull that was killed (temporary files below the
  // folder, excluded directories and links not entered).
  void remove_stale_temp_files();

  // Handles one /pull reply of any JSON shape. Never throws.
  PullPage take_reply(const Json& reply);

 private:
  bool take_entry(const Json& entry);
  void clean_dir_once(const std::filesystem::path& dir);

  std::filesystem::path dest_;
  Json& known_;
  std::set<std::filesystem::path> cleaned_dirs_;
};

}  // namespace tavorin
