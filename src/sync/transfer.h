// Push and pull of one category of one project between a local folder and the sync server.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/atomic_file.h"
#include "core/json_text.h"
#include "core/protocol.h"
#include "core/settings.h"
#include "sync/conflict_copy.h"
#include "sync/hash_state.h"
#include "sync/held_names.h"
#include "sync/scan.h"
#include "sync/scan_record.h"
#include "sync/server_client.h"
#include "sync/transfer_error.h"

namespace tavorin::sync {

// A push batch is sent when it holds this many files...
inline constexpr std::size_t PUSH_BATCH_FILES = 50;
// ...or when the raw sizes of its files add up to this many bytes or more.
inline constexpr std::int64_t PUSH_BATCH_BYTES = 5242880;
// A push in frames to a server that takes more files in one (ServerClient::frames_batch_files)
// holds up to this many: a sync of many small files is then a few requests and transactions.
inline constexpr std::size_t PUSH_FRAMES_BATCH_FILES = 1000;
// A /pull reads at most this many pages per sync; the next sync goes on from there.
inline constexpr int PULL_MAX_PAGES = 50;

// The hash-state key of a project's category: "{project}:{category}".
std::string hash_state_key(const std::string& project_name, const std::string& category);
// The key in the hash state of the empty folders last agreed on with the server (each with the
// digest of no content): what tells a folder removed here from one new on the server.
std::string folder_record_key(const std::string& project_name, const std::string& category);

struct PushOutcome {
  std::int64_t saved = 0;    // the sum of `saved` over the accepted batches
  std::int64_t refused = 0;  // files of batches that were not accepted
  // The server's refusal of those batches (400 and its reason, or a reply without `ok`),
  // counting all their files; no value when every batch went.
  std::optional<TransferError> refusal;
  // Files the server refused because its copy is no longer the listed one: another PC changed
  // the file meanwhile. Nothing is recorded for them, so the next sync keeps both versions.
  std::int64_t changed_there = 0;
  // Files not sent because they changed since they were decided on, or while they were read:
  // what was read might be two versions at once. They wait for the next sync.
  std::int64_t moved_on = 0;
};

// The server's copy of a file to push as the listing showed it (size 0 and an empty digest when
// the server held none). The file goes only while the server still holds that copy, so that a
// version another PC pushed since is never replaced; and as an append when the local file is
// longer and begins with exactly it.
struct ListedCopy {
  std::int64_t size = 0;
  std::string md5;
};
using ListedCopies = std::unordered_map<std::string, ListedCopy>;

// Files one /push/copy names at most.
inline constexpr std::size_t COPY_BATCH_FILES = 1000;

// Sends `files` in batches of PUSH_BATCH_FILES or PUSH_BATCH_BYTES. Each body is written as its
// files are read, so a batch holds its content once, as Base64; the digest recorded for an
// accepted file is that of the bytes sent. A file goes only as one version: one that changed
// while it was read, or no longer has the digest the scan found, is left out of the body and
// counted in `moved_on`. A file in `listed` carries the listed digest as its
// `expect` (a server that keeps it refuses the file when its copy moved on; an older one
// stores it as before), and goes as its tail alone (/push/append) when its first bytes are
// still that copy; an append the server refuses for another reason than a changed copy goes
// whole in a later batch, and a server without /push/append gets every file whole. A batch the
// server refuses is counted in `refusal` and the next batch follows, so that one bad file does
// not hold back the others; a server that stops answering or refuses the key throws
// TransferError at once. Throws std::runtime_error when a file can no longer be read. What
// earlier batches recorded stays recorded either way.
// A file whose digest is in `held` (content the server lists under another path: a rename, a
// move, a duplicate) is named by that digest on /push/copy instead of being sent, when it is
// still as the scan found it; one the server turns down as missing, and every one on a server
// without /push/copy, is sent with its content.
PushOutcome push_entries(ServerClient& server, const core::Config& cfg, HashRecorder& rec,
                         const std::string& project_name, const std::string& category,
                         const std::vector<const FileEntry*>& files,
                         const ListedCopies& listed = {},
                         const std::unordered_set<std::string>& held = {});
// push_entries to the server `cfg` names.
PushOutcome push_entries(const core::Config& cfg, HashRecorder& rec,
                         const std::string& project_name, const std::string& category,
                         const std::vector<const FileEntry*>& files,
                         const ListedCopies& listed = {},
                         const std::unordered_set<std::string>& held = {});

// Sends empty folders (to a server whose listing said it keeps them) as entries of their own,
// `{"path": ..., "folder": true}`, in batches of PUSH_BATCH_FILES. Returns the folders the server
// did not take, each logged, and adds those it took to `taken` when given; a server that gives no
// reply throws TransferError.
std::int64_t push_folders(ServerClient& server, const core::Config& cfg,
                          const std::string& project_name, const std::string& category,
                          const std::vector<std::string>& folders,
                          std::vector<std::string>* taken = nullptr);

// Makes the empty folders the server lists that `folder` lacks (0700 in the session-data folder),
// leaving alone what the project's `rules` leave out as a folder, a name `names` cannot hold
// (named in the log) and a path where something else stands. Returns the folders it could not
// make, each logged.
std::int64_t make_listed_folders(const std::filesystem::path& folder,
                                 const std::vector<std::string>& listed, bool session_data,
                                 const IgnoreRules& rules, const NameRules& names);

enum class Placed {
  equal,                // the local file already held the server's version
  written,              // the server's version took the name
  kept_both,            // ...and this PC's version was kept beside it as a copy
  changed_here,         // the local file changed only here: it stays, for the next push
  rewritten_meanwhile,  // a program wrote the name again while it was being replaced: what it
                        // wrote stays, this PC's earlier version is kept as a copy, and the
                        // server's version waits for the next sync
};
struct Placement {
  Placed how = Placed::equal;
  std::optional<KeptCopy> kept;  // this PC's version, kept as a conflict copy
  // The file as the server's version was written (ok false when none was), for the scan record.
  FileStamp stamp = {};
};

// The mode of a file written from the server's version: in the session-data folder, which holds
// conversations, its owner's alone (0600); elsewhere executable when the server said so, and
// otherwise as the file was (a new one with the usual mode).
core::FileAccess written_access(bool session_data, bool executable);

// Puts the server's version of `path` (content and its digest `remote`) into `folder`, deciding
// from the local file as it is now: equal, nothing is written; the server's copy is still the
// digest last recorded (the change was made only here), it stays; unchanged since that digest, it
// is replaced; otherwise (changed on both sides, or never recorded) this PC's version is kept as a
// conflict copy. No write is lost on the way: the new version is written beside the target, the
// local file moved aside under a conflict copy's name and the new one renamed into its place,
// neither rename replacing a file; what was moved aside is removed only when it is still the
// version decided on and no program holds it open, and kept as a copy otherwise. The server's
// digest is recorded whenever its version took the name (or was already there). The file is
// written with written_access(session_data, executable), its missing folders made 0700 in the
// session-data folder and with the usual mode elsewhere; an equal file keeps its mode. Nothing
// waits for the disk: the caller calls flush_writes before it commits the recorded digests
// (remove_stale_temp_files before a run of these clears what a killed run left). Throws
// std::runtime_error (a refused path, a link at the path, which is never replaced with a file
// nor written through, a failed write); the local file is then where it was. A file written gets
// `mtime_ns` as its modification time when it has a value (the time it had on the PC that pushed
// it), and the time of the write otherwise.
Placement place_server_file(const std::filesystem::path& folder, const std::string& path,
                            const std::string& content, const std::string& remote,
                            HashRecorder& rec, const std::string& key, const ConflictNaming& naming,
                            bool session_data, bool executable,
                            std::optional<std::int64_t> mtime_ns = std::nullopt);

// place_server_file for content given in pieces (a large file as it arrives), read only once the
// local file is found to differ; `content` may throw to give up (a digest that is not `remote`,
// the server gone), which leaves the local file where it was and goes through.
Placement place_server_pieces(const std::filesystem::path& folder, const std::string& path,
                              const core::ContentPieces& content, const std::string& remote,
                              HashRecorder& rec, const std::string& key,
                              const ConflictNaming& naming, bool session_data, bool executable,
                              std::optional<std::int64_t> mtime_ns = std::nullopt);

// The local file a placement decided on: its digest and size, and whether it is the version last
// agreed (so that the server's may replace it).
struct LocalVersion {
  std::string digest;
  std::int64_t size = 0;
  bool replaceable = false;
};

// Puts `temp`, a finished file or link beside `target`, where the local file `decided` stands,
// as place_server_file does: the local file is moved aside, `temp` renamed into its place, and
// what was moved aside removed only when it may be replaced, is still that version and no program
// holds it open; otherwise it is kept as this PC's copy. Records nothing. Throws
// std::runtime_error when the local file cannot be moved aside (`temp` is then left to the
// caller).
Placement replace_local_file(const std::filesystem::path& folder, const std::string& path,
                             const std::filesystem::path& target, const std::filesystem::path& temp,
                             const LocalVersion& decided, const ConflictNaming& naming,
                             bool session_data);

// Appends `tail` to the local `path`, which must still be exactly `held_size` bytes with the
// digest `held_md5`, as the server was told, through the same replacement as
// place_server_file, so that a kill leaves the old or the new file and a write made meanwhile
// is kept in a copy; written with `access`. The whole must have the digest `remote`, which is
// then recorded; the whole gets `mtime_ns` as place_server_file does. Throws std::runtime_error
// (the local file changed since, or the result has another digest); the local file is then
// untouched.
Placement place_server_tail(const std::filesystem::path& folder, const std::string& path,
                            std::int64_t held_size, const std::string& held_md5,
                            const std::string& tail, const std::string& remote, HashRecorder& rec,
                            const std::string& key, const ConflictNaming& naming, bool session_data,
                            core::FileAccess access,
                            std::optional<std::int64_t> mtime_ns = std::nullopt);

// Removes unfinished writes of an earlier pull that was killed (temporary files below the
// folder; directories `rules` exclude and links not entered).
void remove_stale_temp_files(const std::filesystem::path& folder, const IgnoreRules& rules);

struct PullOutcome {
  std::int64_t written = 0;
  std::int64_t failed = 0;  // entries refused or not written
  bool complete = true;     // false when the page limit stopped the paging with more to come
  std::vector<KeptCopy> kept;
};

// The classic pull (/pull, page by page), for a server without /list: at most PULL_MAX_PAGES
// pages, starting where the previous sync stopped when that one reached the limit. A page the
// server does not give throws TransferError; the pages before it stay written and recorded, and
// the files written are noted in the scan record.
PullOutcome pull_pages(ServerClient& server, core::Config& cfg, HashRecorder& rec,
                       const std::string& project_name, const std::filesystem::path& dest_folder,
                       const std::string& category, const ConflictNaming& naming);

// The changed files of a classic push: those whose digest differs from the recorded one.
std::vector<const FileEntry*> changed_since_recorded(HashRecorder& rec, const std::string& key,
                                                     const std::vector<FileEntry>& scanned);

// The classic push of one category on its own: scans, sends what changed since it was last
// recorded, saves the hash state. Returns the sum of the accepted `saved` counts; refused
// batches throw their TransferError once the others went and were recorded.
std::int64_t push_files(core::Config& cfg, const std::string& project_name,
                        const std::filesystem::path& folder,
                        const std::string& category = core::CATEGORY_PROJECT_FILES);

// The classic pull of one category on its own (pull_pages), saving the hash state at the end,
// also when a page failed. Returns the number of files written.
std::int64_t pull_files(core::Config& cfg, const std::string& project_name,
                        const std::filesystem::path& dest_folder,
                        const std::string& category = core::CATEGORY_PROJECT_FILES);

// What one pull reply gave.
struct PullPage {
  std::int64_t written = 0;
  std::int64_t failed = 0;
  // The offset of the next page; no value when paging ends with this reply.
  std::optional<std::int64_t> next_offset;
};

// Writes the entries of /pull replies into one destination folder through place_server_file,
// executable where an entry's `exec` is set, and an entry with `link` through
// place_server_link. A path the project excludes, a file where this PC holds a link and a link
// on a PC that makes none are left alone and named once. Every entry is handled on its own: a
// malformed entry, a refused path or a failed write logs one line and the next entry follows.
class PullDestination {
 public:
  PullDestination(std::filesystem::path dest_folder, HashRecorder& rec, std::string key,
                  ConflictNaming naming, bool session_data);

  // Handles one /pull reply of any JSON shape. Never throws.
  PullPage take_reply(const core::Json& reply);
  std::vector<KeptCopy>& kept() { return kept_; }
  // The files written, with their stamps, for the scan record.
  const std::vector<WrittenFile>& written() const { return written_; }

 private:
  bool take_entry(const core::Json& entry, bool& failed);

  std::filesystem::path dest_;
  HashRecorder& rec_;
  std::string key_;
  ConflictNaming naming_;
  bool session_data_;
  std::vector<KeptCopy> kept_;
  std::vector<WrittenFile> written_;
};

}  // namespace tavorin::sync
