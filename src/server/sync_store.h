// The server's storage: projects, their files by category, the PCs that use them, and the
// registered PCs, in one SQLite database (WAL mode) under the data directory.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/content_chunks.h"
#include "core/protocol.h"
#include "server/staging_file.h"

namespace tavorin::server {

class SqliteDb;

// A push that would put a file where a folder of that name is, or the other way round; the
// text names the paths. Nothing of the batch is stored.
struct PathConflict : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// One file of an accepted batch, already decoded and digested.
struct StoredFile {
  std::string path;
  std::string content;      // the whole file, or for an append the bytes that follow the base
  std::string md5;          // lowercase hexadecimal digest of the whole file
  bool executable = false;  // as the pushing PC had it; stored with every push of the file
  // A symbolic link's target as the pushing PC wrote it, beside the content of the file it
  // points to; empty for a plain file. Stored with every push of the file.
  std::string link = {};
  // An append: the file is the held copy, which must be exactly `append_at` bytes with the
  // digest `base_md5`, followed by `content`; the whole must then have the digest `md5`.
  std::int64_t append_at = -1;
  std::string base_md5 = {};
  bool is_append() const { return append_at >= 0; }
  // The digest the pushing PC last saw the server hold ("" for no file): the file is stored
  // only while the held copy is still that one. No value: stored whatever is held.
  std::optional<std::string> expect = {};
  // The file's modification time on the pushing PC, nanoseconds since the epoch (UTC); no
  // value when the PC did not send it. Stored with every push of the file.
  std::optional<std::int64_t> mtime_ns = {};
  // An empty folder, with no content: stored while no file of the category lies below it.
  bool folder = false;
  // A copy: the content is the one the server holds under `md5` (`content` is empty), as a
  // rename or a duplicate names it instead of sending it again.
  bool copy = false;
  // The bytes `content` would hold (the whole file, or an append's tail), when they wait in a
  // staging file instead.
  std::optional<StagedBytes> staged = {};
};

struct PushBatch {
  std::string project;
  std::string pc_name;
  std::string category;
  std::string source;
  std::vector<StoredFile> files;
  // The pushing client reads the reply's `refused` list (it pushes appends, or names the copy
  // each file replaces): a file that cannot be stored is then refused alone, and the rest of
  // the batch is stored.
  bool refusals_named = false;
};

// A file of a batch that was not stored, and why: "base" when the held copy is not the one the
// pushing PC based its version on (the base of an append, or the copy it expected; another PC
// changed the file meanwhile), "digest" when the appended whole does not have the stated digest,
// "missing" when a copy names content the server does not hold,
// "clash" when the path needs a folder where the project holds a file, or is a folder of the
// project (`detail` then names the other path).
struct RefusedFile {
  std::string path;
  std::string reason;
  std::string detail = {};
};

struct PushReceipt {
  std::int64_t saved = 0;
  std::vector<RefusedFile> refused;
};

// A file a PC found gone: to be deleted while the server still holds the copy of digest `md5`,
// the one that PC last agreed on. With `folder`, an empty folder the PC removed: it goes while
// the server still keeps it as one (nothing was stored below it meanwhile), leaving no
// tombstone and no version, as it never had any.
struct GoneFile {
  std::string path;
  std::string md5;
  bool folder = false;
};

struct DeleteBatch {
  std::string project;
  std::string pc_name;
  std::string category;
  std::vector<GoneFile> files;
};

// `refused` reasons: "base" when the server holds another version (changed elsewhere: the edit
// wins), "missing" when it holds no file there, "off" when the project's deletions are off.
struct DeleteReceipt {
  std::int64_t deleted = 0;
  std::vector<RefusedFile> refused;
};

// What the server remembers of a deleted file: the version deleted, by whom and when. A path
// has a tombstone only while no file is held there.
struct Tombstone {
  std::string path;
  std::string md5;
  std::int64_t size = 0;
  std::string pc_name;
  std::int64_t deleted_at = 0;  // seconds since the epoch
};

struct PulledFile {
  std::string path;
  std::string content;
  bool executable = false;
  std::string link = {};
  std::optional<std::int64_t> mtime_ns = {};  // as pushed; none when not sent
};

struct PullPage {
  std::vector<PulledFile> files;
  bool has_more = false;
  std::int64_t next_offset = 0;
};

struct ListedFile {
  std::string path;
  std::string md5;
  std::int64_t size = 0;
  std::string link = {};
  std::optional<std::int64_t> mtime_ns = {};  // as pushed; none when not sent
  bool folder = false;                        // an empty folder
};

struct ListPage {
  std::vector<ListedFile> files;
  bool has_more = false;
  std::int64_t generation = 0;  // the project's change counter, read before the files
};

// One file of a fetch page. Its content is not held: FetchReader::read gives it piece by piece.
struct FetchedFile {
  std::string path;
  std::string md5;          // of the whole file
  std::int64_t offset = 0;  // where the bytes sent begin: 0, or the end of a held prefix
  std::int64_t length = 0;  // the bytes sent, from `offset` to the end of the file
  bool executable = false;
  std::string link = {};
  std::int64_t row = 0;                       // where the content is stored
  std::optional<std::int64_t> mtime_ns = {};  // as pushed; none when not sent
};

// What a fetching client already holds of a file: its first `size` bytes, with this digest.
struct HeldPrefix {
  std::int64_t size = 0;
  std::string md5;
};

// A fetch page whose contents are read from the database as its reply is written, so that the
// reply's memory is a buffer, not the files. It keeps its own read transaction until it is
// destroyed: every byte it reads belongs to the state the page was chosen in, whatever pushes
// land meanwhile. One thread at a time; it must not outlive its store.
class FetchReader {
 public:
  ~FetchReader();
  FetchReader(const FetchReader&) = delete;
  FetchReader& operator=(const FetchReader&) = delete;

  std::vector<FetchedFile> files;
  std::vector<std::string> missing;  // asked for, not held
  std::size_t done = 0;              // leading paths of the request this page answers

  // Copies `n` bytes of the sent content of files[i], from `at` bytes past its offset, into
  // `out`; the range must lie within the bytes sent. Throws SqliteError.
  void read(std::size_t i, std::int64_t at, char* out, std::size_t n);
  // The whole sent content of files[i] (for small files and tests).
  std::string content(std::size_t i);

 private:
  friend class SyncStore;
  struct Held;
  explicit FetchReader(std::unique_ptr<Held> held);
  std::unique_ptr<Held> held_;
};

struct RegisteredPc {
  std::string pc_name;
  std::string hostname;
  std::int64_t first_seen = 0;  // seconds since the epoch
  std::int64_t last_seen = 0;
};

// One version of a file as the history holds it: the current one, one that a push replaced, or
// the last one before the file was deleted. Times are seconds since the epoch.
struct FileVersion {
  std::int64_t id = 0;  // unique in the server, never reused
  std::string category;
  std::string path;
  std::string md5;
  std::int64_t size = 0;
  bool executable = false;
  std::string link = {};
  std::string pc_name;           // the PC that pushed it
  std::int64_t saved_at = 0;     // when it was pushed
  std::int64_t replaced_at = 0;  // when a push or a deletion ended it; 0 while it is current
  std::string deleted_by = {};   // the PC whose deletion ended it; "" otherwise
  bool current() const { return replaced_at == 0; }
};

// A path with something to restore: earlier versions, or the file was deleted.
struct HistoryFile {
  std::string category;
  std::string path;
  bool deleted = false;       // the project holds no file there now
  std::int64_t versions = 0;  // the path's versions held, the current one included
  FileVersion newest;
};

struct VersionContent {
  FileVersion version;
  std::string content;
};

// What an integrity check of the database found.
struct StoreCheck {
  std::vector<std::string> problems;  // empty: all is well
  std::int64_t projects = 0;
  std::int64_t files = 0;
  std::int64_t bytes = 0;  // of the files' contents
};

class SyncStore {
 public:
  // Opens (creating when needed) `data_dir`/tavorin.db, bringing a database of an earlier
  // schema up to this one. Throws SqliteError or std::filesystem::filesystem_error.
  explicit SyncStore(const std::filesystem::path& data_dir);
  ~SyncStore();
  SyncStore(const SyncStore&) = delete;
  SyncStore& operator=(const SyncStore&) = delete;

  // Stores the batch in one transaction, creating the project on its first push and replacing
  // files already held under the same paths; each version replaced stays in the history (a new
  // version is recorded only when the content, the executable bit or the link changed), and one
  // that is the beginning of its successor gives its bytes up to it. An append whose base is not
  // the held copy, a file whose expected copy is not the held one, or an append whose whole does
  // not have its stated digest, is refused alone; the rest is stored. A path of the batch that is a
  // folder of another file of the category ("/" and "\\" both separating), or the other way round,
  // counting the batch's own files, is refused alone
  // ("clash") when the batch's client reads refusals; otherwise it throws PathConflict and
  // nothing of the batch is stored, as older clients expect.
  PushReceipt push(const PushBatch& batch);

  // The files of one category of a project in path order, starting at position `offset`:
  // files are added while their raw sizes stay within `page_bytes`, but a page holds at least
  // one file. `pc_name` (when not empty) joins the project's PCs. An unknown project gives an
  // empty page. Recording the PC may fail (a full disk): it is logged, and the page is given.
  PullPage pull(const std::string& project, const std::string& category, const std::string& pc_name,
                std::int64_t offset, std::int64_t page_bytes);

  // Path, digest and size of up to `limit` files of one category, in path order, after the
  // path `after` ("" for the start). `pc_name` (when not empty) joins the project's PCs on the
  // first page. An unknown project gives an empty page.
  // Empty folders are listed (`folder` set) only `with_folders`.
  // Files over `max_size` bytes are left out (a client that takes no larger ones never sees them).
  ListPage list(const std::string& project, const std::string& category, const std::string& pc_name,
                const std::string& after, std::size_t limit, bool with_folders = false,
                std::int64_t max_size = INT64_MAX);

  // The named files in the order asked: files are added while the bytes they send stay within
  // `page_bytes`, but a page answers at least one path. Paths not held are named in `missing`.
  // A file named in `held` that is longer than that prefix and begins with it is sent from
  // the prefix's end on; any other file is sent whole. A file over `max_size` bytes is named in
  // `missing` too: it is given in pieces only (held_ranges).
  std::unique_ptr<FetchReader> fetch(const std::string& project, const std::string& category,
                                     const std::vector<std::string>& paths,
                                     const std::unordered_map<std::string, HeldPrefix>& held,
                                     std::int64_t page_bytes, std::int64_t max_size = INT64_MAX);

  // The content-defined chunks (core/content_chunks.h) of the file at `path` while the project
  // holds it with the digest `md5`; no value otherwise. Read from the database in pieces. With
  // `held`, what a client holds: when the file is longer and begins with it, `grows` is set and
  // no chunks are given (the tail alone is what that client needs).
  struct HeldChunks {
    bool grows = false;
    std::vector<core::ContentChunk> chunks;
  };
  std::optional<HeldChunks> held_chunks(const std::string& project, const std::string& category,
                                        const std::string& path, const std::string& md5,
                                        const std::optional<HeldPrefix>& held = std::nullopt);
  // Bytes of the file at `path`, while the project holds it with the digest `md5`: each of
  // `ranges` (offset, length) in turn, joined, with the file's executable bit and time; no value
  // otherwise. A range past the file's end throws std::out_of_range.
  struct HeldRanges {
    std::string bytes;
    bool executable = false;
    std::optional<std::int64_t> mtime_ns;
  };
  std::optional<HeldRanges> held_ranges(
      const std::string& project, const std::string& category, const std::string& path,
      const std::string& md5, const std::vector<std::pair<std::int64_t, std::int64_t>>& ranges);
  // The bytes held under the digest `md5`, whichever files have them; no value when none are.
  std::optional<std::string> content(const std::string& md5);
  // The bytes of each of `ranges` (offset, length) of the content held under `md5`, in order,
  // given to `piece` (the range's index and its next bytes) a piece at a time, all in one read
  // transaction; false, nothing given, when no such content is held. A range past its end
  // throws std::out_of_range before anything is given.
  bool read_content_ranges(const std::string& md5,
                           const std::vector<std::pair<std::int64_t, std::int64_t>>& ranges,
                           const std::function<void(std::size_t, std::string_view)>& piece);

  // Deletes, in one transaction, each file of the batch the server still holds at the digest
  // named, leaving its tombstone; the rest is refused with the reason (DeleteReceipt). With the
  // project's deletions option off (or no such project) every file is refused.
  DeleteReceipt delete_files(const DeleteBatch& batch);

  // The tombstones of those of `paths` that have one, in the order asked.
  std::vector<Tombstone> tombstones(const std::string& project, const std::string& category,
                                    const std::vector<std::string>& paths);

  // The versions held of one path, newest first; empty for a path or project not held.
  std::vector<FileVersion> versions(const std::string& project, const std::string& category,
                                    const std::string& path);
  // Every path of the project with earlier versions or deleted, or only the deleted ones,
  // the most recently changed first.
  std::vector<HistoryFile> history_files(const std::string& project, bool deleted_only);
  // One version of the project with its content; no value for an id the project does not hold.
  std::optional<VersionContent> version_content(const std::string& project, std::int64_t id);
  // Forgets the versions a push or a deletion ended at `cutoff` (seconds since the epoch) or
  // before, and the content nothing refers to any more; the current versions stay. Returns how many
  // versions went. Works a few rows per transaction, as a deletion does.
  std::int64_t prune_history(std::int64_t cutoff);

  // Every project by name, or only those that received a push with source "app".
  std::vector<core::ServerProject> projects(bool app_only);

  // Removes a project, all of its files and their history, and the content nothing else holds;
  // false when there was no such project. It works
  // on a full disk: a few files per transaction, with the space kept aside given up when
  // needed. The files' pages are reused by later pushes; the database file does not shrink.
  bool delete_project(const std::string& project);

  // The project's change counter: every accepted push or append (one that stored a file), every
  // change of its options and every deletion raises it, and it never goes back, across restarts and
  // a deletion too. 0 for a project that never changed. Read from memory: it never waits for a
  // writer.
  std::int64_t generation(const std::string& project) const;
  // Called, on the writing thread, after each change has committed; set before serving.
  void on_change(std::function<void(const std::string& project)> changed) {
    on_change_ = std::move(changed);
  }

  // The project's options (core::PROJECT_OPTIONS), each false unless set; all false for a
  // project the server does not hold.
  std::map<std::string, bool> options(const std::string& project);
  // Sets the named options (known names only, as the caller checked) in one transaction; false
  // when there is no such project.
  bool set_options(const std::string& project, const std::map<std::string, bool>& set);

  // Records a PC: its host name and the time of its first and latest registration.
  void register_pc(const std::string& pc_name, const std::string& hostname);

  // What /register recorded for a PC; no value when it never registered.
  std::optional<RegisteredPc> registered_pc(const std::string& pc_name);

  // Records when access keys (by the hex of their digests) were last used, in seconds since
  // the epoch; a later time replaces an earlier one.
  void record_key_uses(const std::unordered_map<std::string, std::int64_t>& uses);
  // Every recorded use, by the hex of the key's digest.
  std::unordered_map<std::string, std::int64_t> key_uses();

  // Writes a consistent copy of the whole database to `dest`, 0600, while pushes go on: one
  // read transaction's view, so a push is in it whole or not at all. `dest` must not exist; a
  // failure leaves nothing there. Throws SqliteError or std::runtime_error.
  void backup_to(const std::filesystem::path& dest);

  // SQLite's integrity and foreign-key checks, then every stored file's size and digest
  // against its content.
  StoreCheck check();

 private:
  friend class FetchReader;
  class ReadLease;
  std::unique_ptr<SqliteDb> take_reader();
  void give_back(std::unique_ptr<SqliteDb> db);

  // The one place a held file is deleted: inside the writer's open transaction, the file of
  // `path` goes when its digest is `md5`, and a tombstone takes its place. False (nothing
  // changed) when the held copy is another or there is none.
  bool delete_file(std::int64_t project_id, const std::string& category, const std::string& path,
                   const std::string& md5, const std::string& pc_name, std::int64_t now);
  // The same for an empty folder kept at `path`: its row goes, nothing takes its place.
  bool delete_folder(std::int64_t project_id, const std::string& category, const std::string& path);

  // Makes the reserve file when absent and there is room; whether it is there now.
  bool take_reserve();
  // Removes the reserve file; false when there was none.
  bool give_up_reserve();
  // Copies the write-ahead log into the database as far as readers allow.
  void checkpoint();
  // Inside the writer's transaction: the current version of the path, if any, ends at `now`
  // (deleted by `deleted_by` when not null), and its row of the files table goes with a
  // deletion.
  void end_current_version(std::int64_t project_id, const std::string& category,
                           const std::string& path, std::int64_t now,
                           const std::string* deleted_by);
  // Removes, a few at a time, the content no file, version or longer content refers to.
  void collect_contents();

  std::int64_t raise_generation(const std::string& project);
  void publish_generation(const std::string& project, std::int64_t value);

  std::filesystem::path file_;
  std::filesystem::path reserve_;
  mutable std::mutex generations_lock_;
  std::unordered_map<std::string, std::int64_t> generations_;
  std::function<void(const std::string&)> on_change_;
  // One writer at a time inside the process; SQLite's busy time-out covers other processes.
  std::mutex write_lock_;
  std::unique_ptr<SqliteDb> writer_;
  std::mutex readers_lock_;
  std::vector<std::unique_ptr<SqliteDb>> readers_;
};

}  // namespace tavorin::server
