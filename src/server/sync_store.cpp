// SQLite storage of the sync server. File content lives in the database as blobs, once per
// digest, so one transaction covers a whole batch (see bench/server_storage.cpp for the
// comparison with content-addressed files beside the database). Every version a push replaces
// and every deleted file stays in the history until it is pruned; a version that is the
// beginning of a newer one is kept as that beginning, with no bytes of its own.
#include "server/sync_store.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <functional>
#include <optional>
#include <set>
#include <stdexcept>
#include <unordered_set>

#include "core/constants.h"
#include "core/digest.h"
#include "core/local_time.h"
#include "core/log.h"
#include "core/printable_text.h"
#include "server/data_folder.h"
#include "server/sqlite.h"

namespace tavorin::server {

namespace {

// A read transaction on a reader connection, ended however the reading ends: what it read all
// comes from one state of the database.
class ReadTransaction {
 public:
  explicit ReadTransaction(SqliteDb& db) : db_(db) { db_.exec("BEGIN"); }
  ReadTransaction(const ReadTransaction&) = delete;
  ~ReadTransaction() {
    try {
      db_.exec("COMMIT");
    } catch (const SqliteError&) {
    }
  }

 private:
  SqliteDb& db_;
};

constexpr int BUSY_TIMEOUT_MS = 30000;
// Room kept aside so that a deletion can still write its log on a full disk: it is given up
// when a deletion finds no space, and taken again when there is room.
// It covers what the write-ahead log may hold beyond the database file (a checkpoint copies
// that into the file, which may then grow), and a deletion's first steps.
constexpr off_t RESERVE_BYTES = 32 * 1024 * 1024;
// A deletion goes a few files per transaction, each written back before the next, so the
// write-ahead log it needs stays within the reserve however large the project.
constexpr int DELETE_CHUNK_FILES = 16;
// 1: the first schema. 2: files.exec, whether the pushing PC had the file executable.
// 3: files.link, the target of a pushed symbolic link ('' for a plain file).
// 4: project_options, the per-project options (a new table: CREATE TABLE IF NOT EXISTS makes it).
// 5: generations, each project's change counter (a new table too).
// 6: files.mtime_ns, the file's modification time on the pushing PC (NULL: not sent); and
//    files.folder, a row that is an empty folder (no content), listed only to clients that ask.
// Each step is found by the presence of its table or column, so that a gap in the numbers
// costs nothing.
// 7: tombstones, the files deleted by a PC of a project with deletions on (a new table).
// 8: contents, the bytes once per digest, moved out of files.content (dropped); versions, the
// history of every path, made from the files held when the table is new.
constexpr int SCHEMA_VERSION = 8;
// Rows a prune or a collection of unused content removes per transaction.
constexpr int PRUNE_CHUNK_ROWS = 64;

constexpr const char* SCHEMA = R"sql(
CREATE TABLE IF NOT EXISTS projects (
  id INTEGER PRIMARY KEY,
  name TEXT NOT NULL UNIQUE,
  from_app INTEGER NOT NULL DEFAULT 0,
  created_at INTEGER NOT NULL,
  last_modified INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS project_pcs (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  project_id INTEGER NOT NULL REFERENCES projects(id) ON DELETE CASCADE,
  pc_name TEXT NOT NULL,
  UNIQUE (project_id, pc_name)
);
CREATE TABLE IF NOT EXISTS files (
  id INTEGER PRIMARY KEY,
  project_id INTEGER NOT NULL REFERENCES projects(id) ON DELETE CASCADE,
  category TEXT NOT NULL,
  path TEXT NOT NULL,
  md5 TEXT NOT NULL,
  size INTEGER NOT NULL,
  modified_at INTEGER NOT NULL,
  pc_name TEXT NOT NULL,
  source TEXT NOT NULL,
  content BLOB NOT NULL,
  exec INTEGER NOT NULL DEFAULT 0,
  link TEXT NOT NULL DEFAULT '',
  mtime_ns INTEGER,
  folder INTEGER NOT NULL DEFAULT 0,
  UNIQUE (project_id, category, path)
);
-- The bytes of a file once per digest: `data`, or, when it is the beginning of a longer
-- content, no bytes of its own and the digest of that content in `within` (which then holds
-- its bytes itself: never a chain).
CREATE TABLE IF NOT EXISTS contents (
  md5 TEXT PRIMARY KEY,
  size INTEGER NOT NULL,
  data BLOB,
  within TEXT
);
CREATE INDEX IF NOT EXISTS contents_within ON contents (within) WHERE within IS NOT NULL;
-- Every version of every path: the current one (replaced_at NULL) and those a push or a
-- deletion ended, kept until the retention prunes them.
CREATE TABLE IF NOT EXISTS versions (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  project_id INTEGER NOT NULL REFERENCES projects(id) ON DELETE CASCADE,
  category TEXT NOT NULL,
  path TEXT NOT NULL,
  md5 TEXT NOT NULL,
  size INTEGER NOT NULL,
  exec INTEGER NOT NULL DEFAULT 0,
  link TEXT NOT NULL DEFAULT '',
  pc_name TEXT NOT NULL,
  saved_at INTEGER NOT NULL,
  replaced_at INTEGER,
  deleted_by TEXT
);
CREATE INDEX IF NOT EXISTS versions_paths ON versions (project_id, category, path);
CREATE INDEX IF NOT EXISTS versions_digests ON versions (md5);
CREATE INDEX IF NOT EXISTS versions_ended ON versions (replaced_at) WHERE replaced_at IS NOT NULL;
CREATE INDEX IF NOT EXISTS files_sizes ON files (project_id, category, size);
CREATE INDEX IF NOT EXISTS files_digests ON files (md5);
-- A path as every PC splits it: "\" separates like "/".
CREATE INDEX IF NOT EXISTS files_folders ON files (project_id, category, replace(path, '\', '/'));
-- An option absent here is off. `value` is JSON text (true / false), so that options of other
-- kinds can follow.
CREATE TABLE IF NOT EXISTS project_options (
  project_id INTEGER NOT NULL REFERENCES projects(id) ON DELETE CASCADE,
  name TEXT NOT NULL,
  value TEXT NOT NULL,
  PRIMARY KEY (project_id, name)
);
-- The deleted file a path last held, while no file is held there again.
CREATE TABLE IF NOT EXISTS tombstones (
  project_id INTEGER NOT NULL REFERENCES projects(id) ON DELETE CASCADE,
  category TEXT NOT NULL,
  path TEXT NOT NULL,
  md5 TEXT NOT NULL,
  size INTEGER NOT NULL,
  pc_name TEXT NOT NULL,
  deleted_at INTEGER NOT NULL,
  PRIMARY KEY (project_id, category, path)
);
CREATE TABLE IF NOT EXISTS key_uses (
  digest TEXT PRIMARY KEY,
  last_used INTEGER NOT NULL
);
-- A project's counter is the store's highest one plus one at each change: it never goes back,
-- not even when the project is deleted and pushed again, so a PC that saw one value sees any
-- later change as a different one.
CREATE TABLE IF NOT EXISTS generations (
  project TEXT PRIMARY KEY,
  generation INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS pcs (
  pc_name TEXT PRIMARY KEY,
  hostname TEXT NOT NULL,
  first_seen INTEGER NOT NULL,
  last_seen INTEGER NOT NULL
);
)sql";

// Modification times: nothing pushed before the column was there came with one.
void add_mtime_column(SqliteDb& db) {
  auto has = db.prepare("SELECT 1 FROM pragma_table_info('files') WHERE name = 'mtime_ns'");
  const bool there = has.step();
  has.reset();
  if (!there) db.exec("ALTER TABLE files ADD COLUMN mtime_ns INTEGER");
}

// Empty folders: nothing stored before the column was there is one.
void add_folder_column(SqliteDb& db) {
  auto has = db.prepare("SELECT 1 FROM pragma_table_info('files') WHERE name = 'folder'");
  const bool there = has.step();
  has.reset();
  if (!there) db.exec("ALTER TABLE files ADD COLUMN folder INTEGER NOT NULL DEFAULT 0");
}

std::int64_t now_seconds() {
  return static_cast<std::int64_t>(std::time(nullptr));
}

std::unique_ptr<SqliteDb> open_connection(const std::filesystem::path& file) {
  auto db = std::make_unique<SqliteDb>(file, BUSY_TIMEOUT_MS);
  // NORMAL is durable across an application crash in WAL mode; a power cut can lose the
  // last transactions but never corrupts the database.
  // Large pages keep a file's content in few overflow pages: blob writes run about three
  // times faster than with the default 4 KiB. It takes effect only on a new database.
  // The log is copied into the database every 16 MiB (256 pages) and cut back to 32 MiB after:
  // so little of it is ever waiting that the reserve covers a checkpoint on a full disk.
  db->exec(
      "PRAGMA page_size=65536; PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; "
      "PRAGMA foreign_keys=ON; PRAGMA wal_autocheckpoint=256; "
      "PRAGMA journal_size_limit=33554432;");
  return db;
}

// The bytes held under `md5`, on any connection; no value when none are.
class ContentReader {
 public:
  explicit ContentReader(SqliteDb& db)
      : row_(db.prepare("SELECT c.size, c.data IS NULL, c.data, w.data FROM contents c "
                        "LEFT JOIN contents w ON w.md5 = c.within WHERE c.md5 = ?1")) {}
  std::optional<std::string> read(const std::string& md5) {
    row_.bind_text(1, md5);
    if (!row_.step()) {
      row_.reset();
      return std::nullopt;
    }
    const auto size = static_cast<std::size_t>(row_.column_int(0));
    std::string bytes(row_.column_int(1) != 0 ? row_.column_blob(3).substr(0, size)
                                              : row_.column_blob(2));
    row_.reset();
    return bytes;
  }

 private:
  SqliteStatement row_;
};

// Pieces in which staged and held content are read while a push is stored.
constexpr std::size_t STORE_PIECE = 1024 * 1024;

// Whether the held content in row `row` of contents (`size` bytes, fewer than the file's) is the
// beginning of the file pushed; read a piece at a time on both sides.
bool begins_with_held(SqliteDb& db, std::int64_t row, std::int64_t size, const StoredFile& f) {
  SqliteBlob held(db, "contents", "data", row);
  if (!f.staged) {
    if (static_cast<std::int64_t>(f.content.size()) < size) return false;
    std::string piece(std::min<std::size_t>(STORE_PIECE, static_cast<std::size_t>(size)), '\0');
    for (std::int64_t at = 0; at < size;) {
      const auto n = static_cast<std::size_t>(
          std::min<std::int64_t>(size - at, static_cast<std::int64_t>(piece.size())));
      held.read(at, piece.data(), n);
      if (std::string_view(f.content).substr(static_cast<std::size_t>(at), n) !=
          std::string_view(piece.data(), n))
        return false;
      at += static_cast<std::int64_t>(n);
    }
    return true;
  }
  if (f.staged->size < size) return false;
  const std::size_t each = std::min<std::size_t>(STORE_PIECE, static_cast<std::size_t>(size));
  std::string old(each, '\0'), now(each, '\0');
  for (std::int64_t at = 0; at < size;) {
    const auto n = static_cast<std::size_t>(
        std::min<std::int64_t>(size - at, static_cast<std::int64_t>(each)));
    held.read(at, old.data(), n);
    f.staged->file->read(f.staged->offset + at, now.data(), n);
    if (std::string_view(old.data(), n) != std::string_view(now.data(), n)) return false;
    at += static_cast<std::int64_t>(n);
  }
  return true;
}

// The row of contents whose blob holds the `size` bytes of the content `md5`; no value when
// none does.
std::optional<std::int64_t> blob_holding(SqliteStatement& held_blob, const std::string& md5,
                                         std::int64_t size) {
  held_blob.bind_text(1, md5);
  std::optional<std::int64_t> row;
  if (held_blob.step() && held_blob.column_optional_int(0) && held_blob.column_int(1) == size) {
    row = held_blob.column_int(0);
  }
  held_blob.reset();
  return row;
}

// Calls `piece` with the first `base_size` bytes of the blob of row `base` (when given), then
// with the staged bytes, a piece at a time.
template <class F>
void read_appended(SqliteDb& db, std::optional<std::int64_t> base, std::int64_t base_size,
                   const StagedBytes& staged, F&& piece) {
  std::string buffer(STORE_PIECE, '\0');
  if (base && base_size > 0) {
    SqliteBlob held(db, "contents", "data", *base);
    for (std::int64_t at = 0; at < base_size;) {
      const auto n = static_cast<std::size_t>(
          std::min<std::int64_t>(base_size - at, static_cast<std::int64_t>(buffer.size())));
      held.read(at, buffer.data(), n);
      piece(std::string_view(buffer.data(), n));
      at += static_cast<std::int64_t>(n);
    }
  }
  for (std::int64_t at = 0; at < staged.size;) {
    const auto n = static_cast<std::size_t>(
        std::min<std::int64_t>(staged.size - at, static_cast<std::int64_t>(buffer.size())));
    staged.file->read(staged.offset + at, buffer.data(), n);
    piece(std::string_view(buffer.data(), n));
    at += static_cast<std::int64_t>(n);
  }
}

std::string appended_digest(SqliteDb& db, std::int64_t base, std::int64_t base_size,
                            const StagedBytes& staged) {
  core::Md5 digest;
  read_appended(db, base, base_size, staged,
                [&](std::string_view piece) { digest.update(piece.data(), piece.size()); });
  return digest.hex_digest();
}

// The base's first `base_size` bytes (when a base is given) and the staged bytes, copied into
// the blob of row `row` of contents, made their size.
void copy_appended(SqliteDb& db, std::int64_t row, std::optional<std::int64_t> base,
                   std::int64_t base_size, const StagedBytes& staged) {
  if ((base ? base_size : 0) + staged.size == 0) return;
  SqliteBlob blob(db, "contents", "data", row, true);
  std::int64_t at = 0;
  read_appended(db, base, base_size, staged, [&](std::string_view piece) {
    blob.write(at, piece.data(), piece.size());
    at += static_cast<std::int64_t>(piece.size());
  });
}

FileVersion version_of(SqliteStatement& row) {
  // Columns in the order of VERSION_COLUMNS.
  FileVersion v;
  v.id = row.column_int(0);
  v.category = row.column_text(1);
  v.path = row.column_text(2);
  v.md5 = row.column_text(3);
  v.size = row.column_int(4);
  v.executable = row.column_int(5) != 0;
  v.link = row.column_text(6);
  v.pc_name = row.column_text(7);
  v.saved_at = row.column_int(8);
  v.replaced_at = row.column_int(9);
  v.deleted_by = row.column_text(10);
  return v;
}

constexpr const char* VERSION_COLUMNS =
    "v.id, v.category, v.path, v.md5, v.size, v.exec, v.link, v.pc_name, v.saved_at, "
    "coalesce(v.replaced_at, 0), coalesce(v.deleted_by, '')";

}  // namespace

// A reader connection borrowed from the pool for one operation.
class SyncStore::ReadLease {
 public:
  explicit ReadLease(SyncStore& store) : store_(store), db_(store.take_reader()) {}
  ~ReadLease() { store_.give_back(std::move(db_)); }
  ReadLease(const ReadLease&) = delete;
  ReadLease& operator=(const ReadLease&) = delete;
  SqliteDb& operator*() { return *db_; }
  SqliteDb* operator->() { return db_.get(); }

 private:
  SyncStore& store_;
  std::unique_ptr<SqliteDb> db_;
};

SyncStore::SyncStore(const std::filesystem::path& data_dir)
    : file_(data_dir / "tavorin.db"), reserve_(data_dir / "tavorin.reserve") {
  create_private_folder(data_dir);
  // SQLite gives its -wal and -shm files the mode of the database file.
  keep_private(file_, true);
  for (const char* suffix : {"-wal", "-shm"}) keep_private(file_.string() + suffix, false);
  writer_ = open_connection(file_);
  // The writer keeps the index pages of a large project in memory: with the default 2 MiB (31
  // pages of 64 KiB) each file of a batch read its pages from the file again, 3 s of system
  // time in a push of 40,000 small files. A bound, not a reservation: the readers, which move
  // the blobs, keep the default.
  writer_->exec("PRAGMA cache_size=-32768");
  auto version = writer_->prepare("PRAGMA user_version");
  version.step();
  std::int64_t found = version.column_int(0);
  // A statement left on its row holds a read snapshot: the write below could then not take the
  // lock once another connection (a running server, for backup and check) has written.
  version.reset();
  if (found > SCHEMA_VERSION) {
    throw SqliteError(file_.string() + " was made by a newer tavorin-server (schema " +
                          std::to_string(found) + ")",
                      0);
  }
  SqliteTransaction tx(*writer_);
  auto had_versions =
      writer_->prepare("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'versions'");
  const bool history_made = had_versions.step();
  had_versions.reset();
  writer_->exec(SCHEMA);
  // A files table of schema 1 has no exec column (CREATE TABLE IF NOT EXISTS kept it as it
  // was): every file it holds was pushed without the bit, so none is executable.
  auto has_exec = writer_->prepare("SELECT 1 FROM pragma_table_info('files') WHERE name = 'exec'");
  const bool migrated = has_exec.step();
  has_exec.reset();
  if (!migrated) writer_->exec("ALTER TABLE files ADD COLUMN exec INTEGER NOT NULL DEFAULT 0");
  // Nothing pushed before schema 3 was stored as a link.
  auto has_link = writer_->prepare("SELECT 1 FROM pragma_table_info('files') WHERE name = 'link'");
  const bool links = has_link.step();
  has_link.reset();
  if (!links) writer_->exec("ALTER TABLE files ADD COLUMN link TEXT NOT NULL DEFAULT ''");
  add_mtime_column(*writer_);
  add_folder_column(*writer_);
  // Before schema 8 every file held its bytes itself: they move to contents, once per digest.
  auto has_content =
      writer_->prepare("SELECT 1 FROM pragma_table_info('files') WHERE name = 'content'");
  const bool inline_content = has_content.step();
  has_content.reset();
  if (inline_content) {
    writer_->exec(
        "INSERT OR IGNORE INTO contents (md5, size, data) SELECT md5, size, content FROM files; "
        "ALTER TABLE files DROP COLUMN content;");
  }
  // The history starts with the files held: each one's current version.
  if (!history_made) {
    writer_->exec(
        "INSERT INTO versions (project_id, category, path, md5, size, exec, link, pc_name, "
        "saved_at) SELECT project_id, category, path, md5, size, exec, link, pc_name, "
        "modified_at FROM files WHERE folder = 0 ORDER BY id");
  }
  writer_->exec("PRAGMA user_version=" + std::to_string(SCHEMA_VERSION));
  tx.commit();
  auto counters = writer_->prepare("SELECT project, generation FROM generations");
  while (counters.step()) generations_[counters.column_text(0)] = counters.column_int(1);
  counters.reset();
  take_reserve();
}

// Inside the writer's transaction; the cache takes the value once that has committed.
std::int64_t SyncStore::raise_generation(const std::string& project) {
  auto raise = writer_->prepare(
      "INSERT INTO generations (project, generation) "
      "VALUES (?1, (SELECT coalesce(max(generation), 0) + 1 FROM generations)) "
      "ON CONFLICT (project) DO UPDATE SET generation = excluded.generation RETURNING generation");
  raise.bind_text(1, project);
  raise.step();
  std::int64_t value = raise.column_int(0);
  raise.step();
  return value;
}

void SyncStore::publish_generation(const std::string& project, std::int64_t value) {
  {
    std::lock_guard guard(generations_lock_);
    generations_[project] = value;
  }
  if (on_change_) on_change_(project);
}

std::int64_t SyncStore::generation(const std::string& project) const {
  std::lock_guard guard(generations_lock_);
  auto it = generations_.find(project);
  return it == generations_.end() ? 0 : it->second;
}

bool SyncStore::take_reserve() {
  std::error_code ec;
  if (std::filesystem::file_size(reserve_, ec) == static_cast<std::uintmax_t>(RESERVE_BYTES)) {
    return true;
  }
  int fd = ::open(reserve_.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  bool ok = fd >= 0 && ::posix_fallocate(fd, 0, RESERVE_BYTES) == 0;
  if (fd >= 0) ::close(fd);
  if (!ok) std::filesystem::remove(reserve_, ec);
  return ok;
}

void SyncStore::checkpoint() {
  // Best effort: a checkpoint that finds no room leaves the log as it is, and the next one
  // takes it up.
  try {
    writer_->exec("PRAGMA wal_checkpoint(PASSIVE)");
  } catch (const SqliteError& e) {
    if (!e.full()) throw;
  }
}

bool SyncStore::give_up_reserve() {
  std::error_code ec;
  if (!std::filesystem::remove(reserve_, ec)) return false;
  core::log::warning("The disk of " + file_.parent_path().string() +
                     " is full: the space kept for deletions is in use");
  return true;
}

SyncStore::~SyncStore() = default;

std::unique_ptr<SqliteDb> SyncStore::take_reader() {
  {
    std::lock_guard guard(readers_lock_);
    if (!readers_.empty()) {
      auto db = std::move(readers_.back());
      readers_.pop_back();
      return db;
    }
  }
  return open_connection(file_);
}

void SyncStore::give_back(std::unique_ptr<SqliteDb> db) {
  if (!db) return;
  std::lock_guard guard(readers_lock_);
  readers_.push_back(std::move(db));
}

PushReceipt SyncStore::push(const PushBatch& batch) {
  std::int64_t now = now_seconds();
  std::lock_guard guard(write_lock_);
  SqliteTransaction tx(*writer_);

  auto project = writer_->prepare(
      "INSERT INTO projects (name, from_app, created_at, last_modified) VALUES (?1, ?2, ?3, ?3) "
      "ON CONFLICT (name) DO UPDATE SET last_modified = excluded.last_modified, "
      "from_app = max(from_app, excluded.from_app) RETURNING id");
  project.bind_text(1, batch.project).bind(2, batch.source == "app" ? 1 : 0).bind(3, now);
  project.step();
  std::int64_t project_id = project.column_int(0);
  project.step();  // finishes the RETURNING statement

  if (!batch.pc_name.empty()) {
    auto pc =
        writer_->prepare("INSERT OR IGNORE INTO project_pcs (project_id, pc_name) VALUES (?1, ?2)");
    pc.bind(1, project_id).bind_text(2, batch.pc_name);
    pc.step();
  }

  auto file = writer_->prepare(
      "INSERT INTO files (project_id, category, path, md5, size, modified_at, pc_name, source, "
      "exec, link, mtime_ns, folder) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12) "
      "ON CONFLICT (project_id, category, path) DO UPDATE SET md5 = excluded.md5, "
      "size = excluded.size, modified_at = excluded.modified_at, pc_name = excluded.pc_name, "
      "source = excluded.source, exec = excluded.exec, link = excluded.link, "
      "mtime_ns = excluded.mtime_ns, folder = excluded.folder");
  // An empty folder stops being one once anything is stored below it.
  auto filled = writer_->prepare(
      "DELETE FROM files WHERE project_id = ?1 AND category = ?2 AND folder = 1 AND "
      "replace(path, '\\', '/') = ?3");
  auto put_content = writer_->prepare(
      "INSERT INTO contents (md5, size, data) VALUES (?1, ?2, ?3) ON CONFLICT (md5) DO NOTHING");
  // Staged content is written into a blob of its size, a piece at a time.
  auto put_staged = writer_->prepare(
      "INSERT INTO contents (md5, size, data) VALUES (?1, ?2, zeroblob(?2)) "
      "ON CONFLICT (md5) DO NOTHING RETURNING rowid");
  auto content_size = writer_->prepare("SELECT size FROM contents WHERE md5 = ?1");
  auto whole_content =
      writer_->prepare("SELECT size, rowid FROM contents WHERE md5 = ?1 AND data IS NOT NULL");
  auto host_of = writer_->prepare("SELECT coalesce(within, md5) FROM contents WHERE md5 = ?1");
  auto make_beginning = writer_->prepare(
      "UPDATE contents SET data = NULL, within = ?2 WHERE md5 = ?1 OR within = ?1");
  auto current = writer_->prepare(
      "SELECT id, md5, exec, link FROM versions WHERE project_id = ?1 AND category = ?2 AND "
      "path = ?3 AND replaced_at IS NULL");
  auto end_version = writer_->prepare("UPDATE versions SET replaced_at = ?2 WHERE id = ?1");
  auto new_version = writer_->prepare(
      "INSERT INTO versions (project_id, category, path, md5, size, exec, link, pc_name, "
      "saved_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)");
  ContentReader contents(*writer_);
  // The row whose blob holds the bytes of a content: its own, or the one it is the beginning of.
  auto held_blob = writer_->prepare(
      "SELECT CASE WHEN c.data IS NULL THEN w.rowid ELSE c.rowid END, c.size FROM contents c "
      "LEFT JOIN contents w ON w.md5 = c.within WHERE c.md5 = ?1");
  // Paths are compared as every PC splits them, with "\\" read as "/".
  auto exact = writer_->prepare(
      "SELECT 1 FROM files WHERE project_id = ?1 AND category = ?2 AND folder = 0 AND "
      "replace(path, '\\', '/') = ?3");
  auto under = writer_->prepare(
      "SELECT path FROM files WHERE project_id = ?1 AND category = ?2 AND "
      "replace(path, '\\', '/') >= ?3 AND replace(path, '\\', '/') < ?4 LIMIT 1");
  auto held = writer_->prepare(
      "SELECT size, md5 FROM files WHERE project_id = ?1 AND category = ?2 AND path = ?3");
  auto held_md5 = writer_->prepare(
      "SELECT md5 FROM files WHERE project_id = ?1 AND category = ?2 AND path = ?3");
  // A path that holds a file again is no longer deleted.
  auto revived = writer_->prepare(
      "DELETE FROM tombstones WHERE project_id = ?1 AND category = ?2 AND path = ?3");
  PushReceipt receipt;
  // The folders (as split) that hold an entry this batch stored: no file of the project, and no
  // empty folder any more. The many files of one folder look each of them up once.
  std::unordered_set<std::string> holding;
  // The other path a file's path cannot stand beside, described; "" when there is none.
  auto clash_of = [&](const StoredFile& f) -> std::string {
    // No PC can hold a file and a folder of one name: such a pair would fail every pull.
    // Files of the batch itself are in the table by now, so they count too.
    std::string as_split = f.path;
    std::replace(as_split.begin(), as_split.end(), '\\', '/');
    for (std::size_t sep = as_split.find('/'); sep != std::string::npos;
         sep = as_split.find('/', sep + 1)) {
      std::string folder = f.path.substr(0, sep);
      const std::string split_folder = as_split.substr(0, sep);
      if (holding.contains(split_folder)) continue;
      exact.bind(1, project_id).bind_text(2, batch.category).bind_text(3, split_folder);
      bool clash = exact.step();
      exact.reset();
      if (clash) {
        return "path \"" + core::printable_text(f.path) + "\" needs a folder \"" +
               core::printable_text(folder) + "\", which is a file of the project";
      }
    }
    // Bound texts must live until the step.
    const std::string low = as_split + '/';
    const std::string high = as_split + static_cast<char>('/' + 1);
    under.bind(1, project_id).bind_text(2, batch.category).bind_text(3, low).bind_text(4, high);
    std::string inside = under.step() ? under.column_text(0) : std::string();
    under.reset();
    if (!inside.empty()) {
      return "path \"" + core::printable_text(f.path) +
             "\" is a folder in the project, holding \"" + core::printable_text(inside) + "\"";
    }
    return {};
  };
  for (const StoredFile& f : batch.files) {
    std::string as_split = f.path;
    std::replace(as_split.begin(), as_split.end(), '\\', '/');
    if (f.folder) {
      // Held as a file, it cannot be a folder; holding files, it is no empty folder to keep.
      exact.bind(1, project_id).bind_text(2, batch.category).bind_text(3, as_split);
      const bool is_file = exact.step();
      exact.reset();
      const std::string low = as_split + '/';
      const std::string high = as_split + static_cast<char>('/' + 1);
      under.bind(1, project_id).bind_text(2, batch.category).bind_text(3, low).bind_text(4, high);
      const bool holds = under.step();
      under.reset();
      if (is_file) {
        std::string clash =
            "folder \"" + core::printable_text(f.path) + "\" is a file of the project";
        if (!batch.refusals_named) throw PathConflict(clash);
        receipt.refused.push_back({f.path, "clash", std::move(clash)});
        continue;
      }
      if (holds) {
        ++receipt.saved;
        continue;
      }
    }
    if (std::string clash = clash_of(f); !clash.empty()) {
      if (!batch.refusals_named) throw PathConflict(clash);
      receipt.refused.push_back({f.path, "clash", std::move(clash)});
      continue;
    }
    if (f.expect) {
      // Read in the batch's transaction, so no other push can come between check and write.
      held_md5.bind(1, project_id).bind_text(2, batch.category).bind_text(3, f.path);
      const std::string now_held = held_md5.step() ? held_md5.column_text(0) : std::string();
      held_md5.reset();
      if (now_held != *f.expect) {
        receipt.refused.push_back({f.path, "base"});
        continue;
      }
    }
    std::string appended;
    std::optional<std::int64_t> base_blob;  // the row whose blob holds a staged append's base
    if (f.is_append()) {
      // The held copy is trusted by its recorded size and digest; only the whole that results
      // is digested, since that digest is what every PC will compare against.
      held.bind(1, project_id).bind_text(2, batch.category).bind_text(3, f.path);
      const bool is_base =
          held.step() && held.column_int(0) == f.append_at && held.column_text(1) == f.base_md5;
      held.reset();
      if (f.staged) {
        // A staged tail: the base is read from its blob and the tail from the staging file,
        // a piece at a time, for the digest now and for the copy below.
        base_blob = is_base ? blob_holding(held_blob, f.base_md5, f.append_at) : std::nullopt;
        if (!base_blob) {
          receipt.refused.push_back({f.path, "base"});
          continue;
        }
        if (appended_digest(*writer_, *base_blob, f.append_at, *f.staged) != f.md5) {
          receipt.refused.push_back({f.path, "digest"});
          continue;
        }
      } else {
        std::optional<std::string> base = is_base ? contents.read(f.base_md5) : std::nullopt;
        if (!base) {
          receipt.refused.push_back({f.path, "base"});
          continue;
        }
        appended = std::move(*base);
        appended.append(f.content);
        if (core::md5_hex(appended) != f.md5) {
          receipt.refused.push_back({f.path, "digest"});
          continue;
        }
      }
    }
    const std::string& content = f.is_append() ? appended : f.content;
    std::int64_t size = static_cast<std::int64_t>(content.size());
    if (f.staged) size = (f.is_append() ? f.append_at : 0) + f.staged->size;
    // A staged append is written before the base may become its beginning (which frees the
    // base's bytes): they are copied from there.
    bool written = false;
    if (f.staged && f.is_append()) {
      put_staged.bind_text(1, f.md5).bind(2, size);
      const std::optional<std::int64_t> row =
          put_staged.step() ? std::optional(put_staged.column_int(0)) : std::nullopt;
      while (put_staged.step()) {
      }
      put_staged.reset();
      if (row) copy_appended(*writer_, *row, *base_blob, f.append_at, *f.staged);
      written = true;
    }
    if (f.copy) {
      content_size.bind_text(1, f.md5);
      const bool found = content_size.step();
      if (found) size = content_size.column_int(0);
      content_size.reset();
      if (!found) {
        receipt.refused.push_back({f.path, "missing"});
        continue;
      }
    }
    current.bind(1, project_id).bind_text(2, batch.category).bind_text(3, f.path);
    const bool has_current = current.step();
    const std::int64_t current_id = has_current ? current.column_int(0) : 0;
    const std::string replaced = has_current ? current.column_text(1) : std::string();
    const bool same = has_current && replaced == f.md5 &&
                      (current.column_int(2) != 0) == f.executable &&
                      current.column_text(3) == f.link;
    current.reset();
    if (!same && !f.copy && !replaced.empty() && replaced != f.md5) {
      // The version replaced is the beginning of this one (a session that grew, above all):
      // it keeps no bytes of its own, and neither does what was the beginning of it. Its pages
      // are freed before the new content is written, which then takes them.
      whole_content.bind_text(1, replaced);
      bool beginning = false;
      if (whole_content.step() && whole_content.column_int(0) < size) {
        const std::int64_t old_size = whole_content.column_int(0);
        const std::int64_t old_row = whole_content.column_int(1);
        whole_content.reset();
        beginning = f.is_append() ? f.base_md5 == replaced
                                  : begins_with_held(*writer_, old_row, old_size, f);
      }
      whole_content.reset();
      if (beginning) {
        host_of.bind_text(1, f.md5);
        const std::string host = host_of.step() ? host_of.column_text(0) : f.md5;
        host_of.reset();
        make_beginning.bind_text(1, replaced).bind_text(2, host);
        make_beginning.step();
        make_beginning.reset();
      }
    }
    if (written) {
    } else if (f.staged && f.staged->size <= static_cast<std::int64_t>(STORE_PIECE)) {
      // A small file goes in with one insert: opening a blob to write it costs far more.
      std::string bytes(static_cast<std::size_t>(f.staged->size), '\0');
      f.staged->file->read(f.staged->offset, bytes.data(), bytes.size());
      put_content.bind_text(1, f.md5).bind(2, size).bind_blob(3, bytes);
      put_content.step();
      put_content.reset();
    } else if (f.staged) {
      put_staged.bind_text(1, f.md5).bind(2, size);
      const std::optional<std::int64_t> row =
          put_staged.step() ? std::optional(put_staged.column_int(0)) : std::nullopt;
      while (put_staged.step()) {
      }
      put_staged.reset();
      if (row) copy_appended(*writer_, *row, std::nullopt, 0, *f.staged);
    } else if (!f.copy) {
      put_content.bind_text(1, f.md5).bind(2, size).bind_blob(3, content);
      put_content.step();
      put_content.reset();
    }
    // An empty folder has no versions: it is a name, which the history does not keep.
    if (!same && !f.folder) {
      if (has_current) {
        end_version.bind(1, current_id).bind(2, now);
        end_version.step();
        end_version.reset();
      }
      new_version.bind(1, project_id)
          .bind_text(2, batch.category)
          .bind_text(3, f.path)
          .bind_text(4, f.md5)
          .bind(5, size)
          .bind(6, f.executable ? 1 : 0)
          .bind_text(7, f.link)
          .bind_text(8, batch.pc_name)
          .bind(9, now);
      new_version.step();
      new_version.reset();
    }
    file.bind(1, project_id)
        .bind_text(2, batch.category)
        .bind_text(3, f.path)
        .bind_text(4, f.md5)
        .bind(5, size)
        .bind(6, now)
        .bind_text(7, batch.pc_name)
        .bind_text(8, batch.source)
        .bind(9, f.executable ? 1 : 0)
        .bind_text(10, f.link)
        .bind(12, f.folder ? 1 : 0);
    if (f.mtime_ns) {
      file.bind(11, *f.mtime_ns);
    } else {
      file.bind_null(11);
    }
    file.step();
    file.reset();
    for (std::size_t sep = as_split.find('/'); sep != std::string::npos;
         sep = as_split.find('/', sep + 1)) {
      std::string parent = as_split.substr(0, sep);
      if (holding.contains(parent)) continue;
      filled.bind(1, project_id).bind_text(2, batch.category).bind_text(3, parent);
      filled.step();
      filled.reset();
      holding.insert(std::move(parent));
    }
    revived.bind(1, project_id).bind_text(2, batch.category).bind_text(3, f.path);
    revived.step();
    revived.reset();
    ++receipt.saved;
  }
  const std::int64_t counter = receipt.saved > 0 ? raise_generation(batch.project) : 0;
  tx.commit();
  if (counter > 0) publish_generation(batch.project, counter);
  return receipt;
}

bool SyncStore::delete_file(std::int64_t project_id, const std::string& category,
                            const std::string& path, const std::string& md5,
                            const std::string& pc_name, std::int64_t now) {
  auto held = writer_->prepare(
      "SELECT size FROM files WHERE project_id = ?1 AND category = ?2 AND path = ?3 AND "
      "md5 = ?4 AND folder = 0");
  held.bind(1, project_id).bind_text(2, category).bind_text(3, path).bind_text(4, md5);
  if (!held.step()) return false;
  const std::int64_t size = held.column_int(0);
  held.reset();
  auto stone = writer_->prepare(
      "INSERT INTO tombstones (project_id, category, path, md5, size, pc_name, deleted_at) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7) ON CONFLICT (project_id, category, path) DO UPDATE "
      "SET md5 = excluded.md5, size = excluded.size, pc_name = excluded.pc_name, "
      "deleted_at = excluded.deleted_at");
  stone.bind(1, project_id)
      .bind_text(2, category)
      .bind_text(3, path)
      .bind_text(4, md5)
      .bind(5, size)
      .bind_text(6, pc_name)
      .bind(7, now);
  stone.step();
  // The file goes, its last version stays in the history as deleted by this PC.
  end_current_version(project_id, category, path, now, &pc_name);
  return true;
}

bool SyncStore::delete_folder(std::int64_t project_id, const std::string& category,
                              const std::string& path) {
  auto remove = writer_->prepare(
      "DELETE FROM files WHERE project_id = ?1 AND category = ?2 AND path = ?3 AND folder = 1");
  remove.bind(1, project_id).bind_text(2, category).bind_text(3, path);
  remove.step();
  return writer_->changes() > 0;
}

DeleteReceipt SyncStore::delete_files(const DeleteBatch& batch) {
  const std::int64_t now = now_seconds();
  DeleteReceipt receipt;
  std::lock_guard guard(write_lock_);
  SqliteTransaction tx(*writer_);
  // The option is read in the deletion's transaction: a PC that read it on just before another
  // turned it off deletes nothing.
  auto find = writer_->prepare(
      "SELECT p.id, coalesce((SELECT o.value = 'true' FROM project_options o WHERE "
      "o.project_id = p.id AND o.name = ?2), 0) FROM projects p WHERE p.name = ?1");
  find.bind_text(1, batch.project).bind_text(2, core::OPTION_DELETIONS);
  const bool known = find.step();
  const std::int64_t project_id = known ? find.column_int(0) : 0;
  const bool on = known && find.column_int(1) != 0;
  find.reset();
  auto exists =
      writer_->prepare("SELECT 1 FROM files WHERE project_id = ?1 AND category = ?2 AND path = ?3");
  for (const GoneFile& f : batch.files) {
    if (!on) {
      receipt.refused.push_back({f.path, "off"});
      continue;
    }
    if (f.folder ? delete_folder(project_id, batch.category, f.path)
                 : delete_file(project_id, batch.category, f.path, f.md5, batch.pc_name, now)) {
      ++receipt.deleted;
      continue;
    }
    exists.bind(1, project_id).bind_text(2, batch.category).bind_text(3, f.path);
    const bool held = exists.step();
    exists.reset();
    receipt.refused.push_back({f.path, held ? "base" : "missing"});
  }
  if (receipt.deleted > 0) {
    auto touch = writer_->prepare("UPDATE projects SET last_modified = ?2 WHERE id = ?1");
    touch.bind(1, project_id).bind(2, now);
    touch.step();
  }
  // A deletion is a change the other PCs must hear of, as a push is.
  const std::int64_t counter = receipt.deleted > 0 ? raise_generation(batch.project) : 0;
  tx.commit();
  if (counter > 0) publish_generation(batch.project, counter);
  return receipt;
}

std::vector<Tombstone> SyncStore::tombstones(const std::string& project,
                                             const std::string& category,
                                             const std::vector<std::string>& paths) {
  std::vector<Tombstone> out;
  ReadLease db(*this);
  const ReadTransaction transaction(*db);
  auto find = db->prepare("SELECT id FROM projects WHERE name = ?1");
  find.bind_text(1, project);
  if (!find.step()) return out;
  const std::int64_t project_id = find.column_int(0);
  find.reset();
  auto row = db->prepare(
      "SELECT md5, size, pc_name, deleted_at FROM tombstones WHERE project_id = ?1 AND "
      "category = ?2 AND path = ?3");
  for (const std::string& path : paths) {
    row.bind(1, project_id).bind_text(2, category).bind_text(3, path);
    if (row.step()) {
      out.push_back(
          {path, row.column_text(0), row.column_int(1), row.column_text(2), row.column_int(3)});
    }
    row.reset();
  }
  return out;
}

PullPage SyncStore::pull(const std::string& project, const std::string& category,
                         const std::string& pc_name, std::int64_t offset, std::int64_t page_bytes) {
  PullPage page;
  page.next_offset = offset;
  std::int64_t project_id = 0;
  bool pc_known = true;
  {
    ReadLease db(*this);
    // One read transaction: the page is a consistent snapshot.
    const ReadTransaction transaction(*db);
    auto find = db->prepare(
        "SELECT p.id, EXISTS (SELECT 1 FROM project_pcs WHERE project_id = p.id AND "
        "pc_name = ?2) FROM projects p WHERE p.name = ?1");
    find.bind_text(1, project).bind_text(2, pc_name);
    if (!find.step()) return page;
    project_id = find.column_int(0);
    pc_known = pc_name.empty() || find.column_int(1) != 0;
    find.reset();

    // The size comes before the content so that a row left out of the page is never read whole.
    auto rows = db->prepare(
        "SELECT path, size, md5, exec, link, mtime_ns FROM files WHERE project_id = ?1 AND "
        "category = ?2 AND folder = 0 AND size <= ?4 ORDER BY path LIMIT -1 OFFSET ?3");
    ContentReader contents(*db);
    // The classic pull's clients take no file larger than the whole-file requests carry.
    rows.bind(1, project_id)
        .bind_text(2, category)
        .bind(3, offset)
        .bind(4, core::WHOLE_FILE_MAX_SIZE);
    std::int64_t bytes = 0;
    while (rows.step()) {
      std::int64_t size = rows.column_int(1);
      if (!page.files.empty() && bytes + size > page_bytes) {
        page.has_more = true;
        break;
      }
      std::optional<std::string> content = contents.read(rows.column_text(2));
      if (!content) throw SqliteError("the content of a file is missing: run check", 0);
      page.files.push_back(PulledFile{rows.column_text(0), std::move(*content),
                                      rows.column_int(3) != 0, rows.column_text(4),
                                      rows.column_optional_int(5)});
      bytes += size;
    }
    page.next_offset = offset + static_cast<std::int64_t>(page.files.size());
  }
  if (!pc_known) {
    // Who read is worth recording, never worth failing the read for (a full disk, say).
    try {
      std::lock_guard guard(write_lock_);
      auto pc = writer_->prepare(
          "INSERT OR IGNORE INTO project_pcs (project_id, pc_name) "
          "SELECT id, ?2 FROM projects WHERE id = ?1");
      pc.bind(1, project_id).bind_text(2, pc_name);
      pc.step();
    } catch (const SqliteError& e) {
      core::log::warning("Could not record " + core::printable_text(pc_name) + " as a PC of " +
                         core::printable_text(project) + ": " + e.what());
    }
  }
  return page;
}

ListPage SyncStore::list(const std::string& project, const std::string& category,
                         const std::string& pc_name, const std::string& after, std::size_t limit,
                         bool with_folders, std::int64_t max_size) {
  ListPage page;
  std::int64_t project_id = 0;
  bool pc_known = true;
  {
    ReadLease db(*this);
    auto find = db->prepare(
        "SELECT p.id, EXISTS (SELECT 1 FROM project_pcs WHERE project_id = p.id AND "
        "pc_name = ?2) FROM projects p WHERE p.name = ?1");
    find.bind_text(1, project).bind_text(2, pc_name);
    if (!find.step()) return page;
    project_id = find.column_int(0);
    pc_known = pc_name.empty() || !after.empty() || find.column_int(1) != 0;

    // Walks the (project, category, path) index from `after` on: a page costs its own size,
    // whatever its place in the project.
    auto rows = db->prepare(
        "SELECT path, md5, size, link, mtime_ns, folder FROM files WHERE project_id = ?1 AND "
        "category = ?2 AND path > ?3 AND (folder = 0 OR ?5) AND size <= ?6 ORDER BY path "
        "LIMIT ?4");
    rows.bind(1, project_id)
        .bind_text(2, category)
        .bind_text(3, after)
        .bind(4, static_cast<std::int64_t>(limit) + 1)
        .bind(5, with_folders ? 1 : 0)
        .bind(6, max_size);
    while (rows.step()) {
      if (page.files.size() == limit) {
        page.has_more = true;
        break;
      }
      page.files.push_back({rows.column_text(0), rows.column_text(1), rows.column_int(2),
                            rows.column_text(3), rows.column_optional_int(4),
                            rows.column_int(5) != 0});
    }
  }
  if (!pc_known) {
    // Who read is worth keeping, never worth failing the read for (a full disk, a busy writer).
    try {
      std::lock_guard guard(write_lock_);
      auto pc = writer_->prepare(
          "INSERT OR IGNORE INTO project_pcs (project_id, pc_name) "
          "SELECT id, ?2 FROM projects WHERE id = ?1");
      pc.bind(1, project_id).bind_text(2, pc_name);
      pc.step();
    } catch (const SqliteError&) {
    }
  }
  return page;
}

// The reader's connection, its read transaction and the blob of the file being read. The
// transaction ends before the connection goes back to the pool.
struct FetchReader::Held {
  explicit Held(SyncStore& store) : lease(store), transaction(*lease) {}
  SyncStore::ReadLease lease;
  ReadTransaction transaction;
  std::optional<SqliteBlob> blob;
  std::size_t blob_file = 0;
};

FetchReader::FetchReader(std::unique_ptr<Held> held) : held_(std::move(held)) {}

FetchReader::~FetchReader() = default;

void FetchReader::read(std::size_t i, std::int64_t at, char* out, std::size_t n) {
  const FetchedFile& f = files.at(i);
  if (at < 0 || at + static_cast<std::int64_t>(n) > f.length)
    throw std::out_of_range("read past the bytes a fetched file sends");
  if (n == 0) return;
  if (!held_->blob || held_->blob_file != i) {
    held_->blob.reset();
    held_->blob.emplace(*held_->lease, "contents", "data", f.row);
    held_->blob_file = i;
  }
  held_->blob->read(f.offset + at, out, n);
}

std::string FetchReader::content(std::size_t i) {
  std::string out(static_cast<std::size_t>(files.at(i).length), '\0');
  read(i, 0, out.data(), out.size());
  return out;
}

std::unique_ptr<FetchReader> SyncStore::fetch(
    const std::string& project, const std::string& category, const std::vector<std::string>& paths,
    const std::unordered_map<std::string, HeldPrefix>& held, std::int64_t page_bytes,
    std::int64_t max_size) {
  // One read transaction, kept by the reader: every file of the page comes from the same state
  // of the project, and so do the bytes read later.
  std::unique_ptr<FetchReader> page(new FetchReader(std::make_unique<FetchReader::Held>(*this)));
  SqliteDb& db = *page->held_->lease;
  auto find = db.prepare("SELECT id FROM projects WHERE name = ?1");
  find.bind_text(1, project);
  const bool known = find.step();
  const std::int64_t project_id = known ? find.column_int(0) : 0;
  find.reset();
  // A content that is the beginning of a longer one is read from that one's bytes.
  auto row = db.prepare(
      "SELECT f.size, f.md5, (SELECT h.rowid FROM contents c JOIN contents h ON h.md5 = "
      "coalesce(c.within, c.md5) WHERE c.md5 = f.md5), f.exec, f.link, f.mtime_ns FROM files f "
      "WHERE f.project_id = ?1 AND f.category = ?2 AND f.path = ?3 AND f.folder = 0");
  std::int64_t bytes = 0;
  std::vector<char> piece;
  for (const std::string& path : paths) {
    if (!known) {
      page->missing.push_back(path);
      ++page->done;
      continue;
    }
    row.bind(1, project_id).bind_text(2, category).bind_text(3, path);
    if (!row.step()) {
      row.reset();
      page->missing.push_back(path);
      ++page->done;
      continue;
    }
    const std::int64_t size = row.column_int(0);
    if (size > max_size) {
      row.reset();
      page->missing.push_back(path);
      ++page->done;
      continue;
    }
    const std::optional<std::int64_t> host = row.column_optional_int(2);
    if (!host) {
      row.reset();
      throw SqliteError("the content of a file is missing: run check", 0);
    }
    const std::int64_t id = *host;
    std::int64_t offset = 0;
    // A held prefix is digested from the blob in pieces: only a file that may go as a tail is
    // read before it is known to fit the page.
    if (const auto prefix = held.find(path); prefix != held.end() && prefix->second.size < size) {
      SqliteBlob blob(db, "contents", "data", id);
      core::Md5 md5;
      piece.resize(1 << 20);
      for (std::int64_t at = 0; at < prefix->second.size;) {
        const auto n = static_cast<std::size_t>(std::min<std::int64_t>(
            static_cast<std::int64_t>(piece.size()), prefix->second.size - at));
        blob.read(at, piece.data(), n);
        md5.update(piece.data(), n);
        at += static_cast<std::int64_t>(n);
      }
      if (md5.hex_digest() == prefix->second.md5) offset = prefix->second.size;
    }
    if (!page->files.empty() && bytes + size - offset > page_bytes) {
      row.reset();
      break;
    }
    page->files.push_back({path, row.column_text(1), offset, size - offset, row.column_int(3) != 0,
                           row.column_text(4), id, row.column_optional_int(5)});
    row.reset();
    bytes += size - offset;
    ++page->done;
  }
  return page;
}

std::optional<SyncStore::HeldChunks> SyncStore::held_chunks(const std::string& project,
                                                            const std::string& category,
                                                            const std::string& path,
                                                            const std::string& md5,
                                                            const std::optional<HeldPrefix>& held) {
  ReadLease db(*this);
  // One read transaction: the row found and the bytes read are of the same state.
  ReadTransaction transaction(*db);
  auto row = db->prepare(
      "SELECT f.size, (SELECT h.rowid FROM contents c JOIN contents h ON h.md5 = "
      "coalesce(c.within, c.md5) WHERE c.md5 = f.md5) FROM files f JOIN projects p ON "
      "p.id = f.project_id WHERE p.name = ?1 AND f.category = ?2 AND f.path = ?3 AND "
      "f.folder = 0 AND f.md5 = ?4");
  row.bind_text(1, project).bind_text(2, category).bind_text(3, path).bind_text(4, md5);
  if (!row.step()) return std::nullopt;
  const std::int64_t size = row.column_int(0);
  const std::optional<std::int64_t> host = row.column_optional_int(1);
  row.reset();
  if (!host) throw SqliteError("the content of a file is missing: run check", 0);
  SqliteBlob blob(*db, "contents", "data", *host);
  std::vector<char> piece(1 << 20);
  auto read_through = [&](std::int64_t end, auto&& take) {
    for (std::int64_t at = 0; at < end;) {
      const auto n = static_cast<std::size_t>(
          std::min<std::int64_t>(static_cast<std::int64_t>(piece.size()), end - at));
      blob.read(at, piece.data(), n);
      take(piece.data(), n);
      at += static_cast<std::int64_t>(n);
    }
  };
  // A file that only grew from what the client holds needs no chunks: its beginning is
  // digested first.
  if (held && held->size > 0 && held->size < size) {
    core::Md5 prefix;
    read_through(held->size, [&](const char* data, std::size_t n) { prefix.update(data, n); });
    if (prefix.hex_digest() == held->md5) return HeldChunks{true, {}};
  }
  core::Chunker chunker;
  read_through(size, [&](const char* data, std::size_t n) { chunker.take(data, n); });
  return HeldChunks{false, chunker.finish()};
}

std::optional<SyncStore::HeldRanges> SyncStore::held_ranges(
    const std::string& project, const std::string& category, const std::string& path,
    const std::string& md5, const std::vector<std::pair<std::int64_t, std::int64_t>>& ranges) {
  ReadLease db(*this);
  ReadTransaction transaction(*db);
  auto row = db->prepare(
      "SELECT f.size, (SELECT h.rowid FROM contents c JOIN contents h ON h.md5 = "
      "coalesce(c.within, c.md5) WHERE c.md5 = f.md5), f.exec, f.mtime_ns FROM files f JOIN "
      "projects p ON p.id = f.project_id WHERE p.name = ?1 AND f.category = ?2 AND "
      "f.path = ?3 AND f.folder = 0 AND f.md5 = ?4");
  row.bind_text(1, project).bind_text(2, category).bind_text(3, path).bind_text(4, md5);
  if (!row.step()) return std::nullopt;
  const std::int64_t size = row.column_int(0);
  const std::optional<std::int64_t> host = row.column_optional_int(1);
  HeldRanges out;
  out.executable = row.column_int(2) != 0;
  out.mtime_ns = row.column_optional_int(3);
  row.reset();
  if (!host) throw SqliteError("the content of a file is missing: run check", 0);
  SqliteBlob blob(*db, "contents", "data", *host);
  for (const auto& [offset, length] : ranges) {
    if (offset < 0 || length < 0 || offset > size || length > size - offset)
      throw std::out_of_range("bytes " + std::to_string(offset) + " to " +
                              std::to_string(offset + length) + " of a file of " +
                              std::to_string(size) + " bytes");
    const std::size_t at = out.bytes.size();
    out.bytes.resize(at + static_cast<std::size_t>(length));
    blob.read(offset, out.bytes.data() + at, static_cast<std::size_t>(length));
  }
  return out;
}

bool SyncStore::read_content_ranges(
    const std::string& md5, const std::vector<std::pair<std::int64_t, std::int64_t>>& ranges,
    const std::function<void(std::size_t, std::string_view)>& piece) {
  ReadLease db(*this);
  ReadTransaction transaction(*db);
  // A content that is the beginning of a longer one is read from that one's bytes.
  auto row = db->prepare(
      "SELECT c.size, h.rowid FROM contents c JOIN contents h ON h.md5 = coalesce(c.within, "
      "c.md5) WHERE c.md5 = ?1");
  row.bind_text(1, md5);
  if (!row.step()) return false;
  const std::int64_t size = row.column_int(0);
  const std::int64_t host = row.column_int(1);
  row.reset();
  for (const auto& [offset, length] : ranges) {
    if (offset < 0 || length < 0 || offset > size || length > size - offset)
      throw std::out_of_range("bytes " + std::to_string(offset) + " to " +
                              std::to_string(offset + length) + " of held content of " +
                              std::to_string(size) + " bytes");
  }
  SqliteBlob blob(*db, "contents", "data", host);
  std::string buffer(STORE_PIECE, '\0');
  for (std::size_t i = 0; i < ranges.size(); ++i) {
    const auto [offset, length] = ranges[i];
    for (std::int64_t at = 0; at < length;) {
      const auto n = static_cast<std::size_t>(
          std::min<std::int64_t>(length - at, static_cast<std::int64_t>(buffer.size())));
      blob.read(offset + at, buffer.data(), n);
      piece(i, std::string_view(buffer.data(), n));
      at += static_cast<std::int64_t>(n);
    }
  }
  return true;
}

std::optional<std::string> SyncStore::content(const std::string& md5) {
  ReadLease db(*this);
  ContentReader reader(*db);
  return reader.read(md5);
}

std::vector<core::ServerProject> SyncStore::projects(bool app_only) {
  ReadLease db(*this);
  // Listing and counting run in one read transaction, so the figures belong together.
  const ReadTransaction transaction(*db);

  std::vector<core::ServerProject> out;
  std::vector<std::int64_t> ids;
  auto list = db->prepare(
      std::string("SELECT p.id, p.name, p.last_modified, "
                  "(SELECT coalesce(sum(size), 0) FROM files f WHERE f.project_id = p.id), "
                  "(SELECT count(*) FROM files f WHERE f.project_id = p.id AND f.category = "
                  "'project-files'), "
                  "(SELECT count(*) FROM files f WHERE f.project_id = p.id AND f.category = "
                  "'claude-data') "
                  "FROM projects p ") +
      (app_only ? "WHERE p.from_app = 1 " : "") + "ORDER BY p.name");
  while (list.step()) {
    core::ServerProject p;
    ids.push_back(list.column_int(0));
    p.name = list.column_text(1);
    p.last_modified =
        core::local_time_text("%Y-%m-%d %H:%M", static_cast<std::time_t>(list.column_int(2)));
    p.total_size = list.column_int(3);
    p.project_files = list.column_int(4);
    p.claude_files = list.column_int(5);
    out.push_back(std::move(p));
  }
  auto pcs = db->prepare("SELECT pc_name FROM project_pcs WHERE project_id = ?1 ORDER BY id");
  for (std::size_t i = 0; i < out.size(); ++i) {
    pcs.bind(1, ids[i]);
    while (pcs.step()) out[i].pcs.push_back(pcs.column_text(0));
    pcs.reset();
  }
  return out;
}

bool SyncStore::delete_project(const std::string& project) {
  std::lock_guard guard(write_lock_);
  // Each step is retried once with the reserve given up when the disk is full.
  auto step = [&](const std::function<std::int64_t()>& write) {
    try {
      return write();
    } catch (const SqliteError& e) {
      if (!e.full() || !give_up_reserve()) throw;
      return write();
    }
  };
  auto find = writer_->prepare("SELECT id FROM projects WHERE name = ?1");
  find.bind_text(1, project);
  if (!find.step()) return false;
  const std::int64_t project_id = find.column_int(0);
  find.reset();

  // Files and their history go first, a few at a time, then the content they alone used;
  // the project itself, with its PCs, last. A deletion cut short leaves the project with fewer
  // files, and a second one finishes it. The project's history goes with it.
  for (const char* table : {"files", "versions"}) {
    auto chunk = writer_->prepare(
        std::string("DELETE FROM ") + table + " WHERE id IN (SELECT id FROM " + table +
        " WHERE project_id = ?1 LIMIT " + std::to_string(DELETE_CHUNK_FILES) + ")");
    while (true) {
      std::int64_t removed = step([&] {
        SqliteTransaction tx(*writer_);
        chunk.reset();  // a failed try leaves it mid-way
        chunk.bind(1, project_id);
        chunk.step();
        chunk.reset();
        std::int64_t n = writer_->changes();
        tx.commit();
        return n;
      });
      checkpoint();
      if (removed == 0) break;
    }
  }
  try {
    collect_contents();
  } catch (const SqliteError& e) {
    if (!e.full() || !give_up_reserve()) throw;
    collect_contents();
  }
  const std::int64_t counter = step([&] {
    SqliteTransaction tx(*writer_);
    auto del = writer_->prepare("DELETE FROM projects WHERE id = ?1");
    del.bind(1, project_id);
    del.step();
    std::int64_t value = raise_generation(project);
    tx.commit();
    return value;
  });
  publish_generation(project, counter);
  checkpoint();
  take_reserve();
  return true;
}

void SyncStore::end_current_version(std::int64_t project_id, const std::string& category,
                                    const std::string& path, std::int64_t now,
                                    const std::string* deleted_by) {
  auto end = writer_->prepare(
      "UPDATE versions SET replaced_at = ?4, deleted_by = ?5 WHERE project_id = ?1 AND "
      "category = ?2 AND path = ?3 AND replaced_at IS NULL");
  end.bind(1, project_id).bind_text(2, category).bind_text(3, path).bind(4, now);
  if (deleted_by) end.bind_text(5, *deleted_by);
  end.step();
  if (!deleted_by) return;
  auto remove =
      writer_->prepare("DELETE FROM files WHERE project_id = ?1 AND category = ?2 AND path = ?3");
  remove.bind(1, project_id).bind_text(2, category).bind_text(3, path);
  remove.step();
}

void SyncStore::collect_contents() {
  // Content stays while a file or a version has its digest, or a shorter content lives in it.
  // One walk in rowid order, a few rows per transaction; a content freed by the removal of
  // what lived in it is found by the next walk.
  auto next = writer_->prepare(
      "SELECT c.rowid, NOT EXISTS (SELECT 1 FROM files f WHERE f.md5 = c.md5) AND "
      "NOT EXISTS (SELECT 1 FROM versions v WHERE v.md5 = c.md5) AND "
      "NOT EXISTS (SELECT 1 FROM contents w WHERE w.within = c.md5) FROM contents c "
      "WHERE c.rowid > ?1 ORDER BY c.rowid LIMIT " +
      std::to_string(PRUNE_CHUNK_ROWS));
  auto remove = writer_->prepare("DELETE FROM contents WHERE rowid = ?1");
  for (bool removed_any = true; removed_any;) {
    removed_any = false;
    for (std::int64_t after = 0;;) {
      SqliteTransaction tx(*writer_);
      std::vector<std::int64_t> unused;
      next.bind(1, after);
      bool any = false;
      while (next.step()) {
        any = true;
        after = next.column_int(0);
        if (next.column_int(1) != 0) unused.push_back(after);
      }
      next.reset();
      for (const std::int64_t rowid : unused) {
        remove.bind(1, rowid);
        remove.step();
        remove.reset();
      }
      tx.commit();
      if (!unused.empty()) {
        removed_any = true;
        checkpoint();
      }
      if (!any) break;
    }
  }
}

std::int64_t SyncStore::prune_history(std::int64_t cutoff) {
  std::lock_guard guard(write_lock_);
  auto chunk = writer_->prepare(
      "DELETE FROM versions WHERE id IN (SELECT id FROM versions WHERE replaced_at IS NOT NULL "
      "AND replaced_at <= ?1 LIMIT " +
      std::to_string(PRUNE_CHUNK_ROWS) + ")");
  std::int64_t pruned = 0;
  while (true) {
    SqliteTransaction tx(*writer_);
    chunk.bind(1, cutoff);
    chunk.step();
    chunk.reset();
    const std::int64_t n = writer_->changes();
    tx.commit();
    pruned += n;
    if (n == 0) break;
    checkpoint();
  }
  // Nothing pruned, nothing to collect: a quiet server writes nothing.
  if (pruned > 0) collect_contents();
  return pruned;
}

std::vector<FileVersion> SyncStore::versions(const std::string& project,
                                             const std::string& category, const std::string& path) {
  std::vector<FileVersion> out;
  ReadLease db(*this);
  auto rows = db->prepare(std::string("SELECT ") + VERSION_COLUMNS +
                          " FROM versions v JOIN projects p ON p.id = v.project_id WHERE "
                          "p.name = ?1 AND v.category = ?2 AND v.path = ?3 ORDER BY v.id DESC");
  rows.bind_text(1, project).bind_text(2, category).bind_text(3, path);
  while (rows.step()) out.push_back(version_of(rows));
  return out;
}

std::vector<HistoryFile> SyncStore::history_files(const std::string& project, bool deleted_only) {
  std::vector<HistoryFile> out;
  ReadLease db(*this);
  const ReadTransaction transaction(*db);
  auto rows = db->prepare(
      std::string("SELECT ") + VERSION_COLUMNS +
      ", h.n, NOT EXISTS (SELECT 1 FROM files f WHERE f.project_id = h.project_id AND "
      "f.category = h.category AND f.path = h.path) AS gone FROM (SELECT project_id, category, "
      "path, count(*) AS n, max(id) AS newest FROM versions WHERE project_id = (SELECT id FROM "
      "projects WHERE name = ?1) GROUP BY category, path) h JOIN versions v ON v.id = h.newest "
      "WHERE gone OR (NOT ?2 AND h.n > 1) ORDER BY coalesce(v.replaced_at, v.saved_at) DESC, "
      "v.id DESC");
  rows.bind_text(1, project).bind(2, deleted_only ? 1 : 0);
  while (rows.step()) {
    HistoryFile f;
    f.newest = version_of(rows);
    f.category = f.newest.category;
    f.path = f.newest.path;
    f.versions = rows.column_int(11);
    f.deleted = rows.column_int(12) != 0;
    out.push_back(std::move(f));
  }
  return out;
}

std::optional<VersionContent> SyncStore::version_content(const std::string& project,
                                                         std::int64_t id) {
  ReadLease db(*this);
  const ReadTransaction transaction(*db);
  auto row = db->prepare(std::string("SELECT ") + VERSION_COLUMNS +
                         " FROM versions v JOIN projects p ON p.id = v.project_id WHERE "
                         "p.name = ?1 AND v.id = ?2");
  row.bind_text(1, project).bind(2, id);
  if (!row.step()) return std::nullopt;
  VersionContent out;
  out.version = version_of(row);
  row.reset();
  ContentReader contents(*db);
  std::optional<std::string> bytes = contents.read(out.version.md5);
  if (!bytes) throw SqliteError("the content of a version is missing: run check", 0);
  out.content = std::move(*bytes);
  return out;
}

std::map<std::string, bool> SyncStore::options(const std::string& project) {
  std::map<std::string, bool> out;
  for (const char* name : core::PROJECT_OPTIONS) out[name] = false;
  ReadLease db(*this);
  auto q = db->prepare(
      "SELECT o.name, o.value FROM project_options o JOIN projects p ON p.id = o.project_id "
      "WHERE p.name = ?1");
  q.bind_text(1, project);
  while (q.step()) {
    const std::string name = q.column_text(0);
    if (out.contains(name)) out[name] = q.column_text(1) == "true";
  }
  q.reset();
  return out;
}

bool SyncStore::set_options(const std::string& project, const std::map<std::string, bool>& set) {
  std::lock_guard guard(write_lock_);
  SqliteTransaction tx(*writer_);
  auto find = writer_->prepare("SELECT id FROM projects WHERE name = ?1");
  find.bind_text(1, project);
  if (!find.step()) return false;
  const std::int64_t project_id = find.column_int(0);
  find.reset();
  auto put = writer_->prepare(
      "INSERT INTO project_options (project_id, name, value) VALUES (?1, ?2, ?3) "
      "ON CONFLICT (project_id, name) DO UPDATE SET value = excluded.value");
  for (const auto& [name, value] : set) {
    put.bind(1, project_id);
    put.bind_text(2, name);
    put.bind_text(3, value ? "true" : "false");
    put.step();
    put.reset();
  }
  // The options decide what every PC takes: a PC that waits on the counter syncs again.
  const std::int64_t counter = raise_generation(project);
  tx.commit();
  publish_generation(project, counter);
  return true;
}

void SyncStore::register_pc(const std::string& pc_name, const std::string& hostname) {
  std::int64_t now = now_seconds();
  std::lock_guard guard(write_lock_);
  auto reg = writer_->prepare(
      "INSERT INTO pcs (pc_name, hostname, first_seen, last_seen) VALUES (?1, ?2, ?3, ?3) "
      "ON CONFLICT (pc_name) DO UPDATE SET hostname = excluded.hostname, "
      "last_seen = excluded.last_seen");
  reg.bind_text(1, pc_name).bind_text(2, hostname).bind(3, now);
  reg.step();
}

std::optional<RegisteredPc> SyncStore::registered_pc(const std::string& pc_name) {
  ReadLease db(*this);
  auto find = db->prepare("SELECT hostname, first_seen, last_seen FROM pcs WHERE pc_name = ?1");
  find.bind_text(1, pc_name);
  if (!find.step()) return std::nullopt;
  return RegisteredPc{pc_name, find.column_text(0), find.column_int(1), find.column_int(2)};
}

void SyncStore::record_key_uses(const std::unordered_map<std::string, std::int64_t>& uses) {
  if (uses.empty()) return;
  std::lock_guard guard(write_lock_);
  SqliteTransaction tx(*writer_);
  auto put = writer_->prepare(
      "INSERT INTO key_uses (digest, last_used) VALUES (?1, ?2) ON CONFLICT (digest) DO UPDATE "
      "SET last_used = max(last_used, excluded.last_used)");
  for (const auto& [digest, when] : uses) {
    put.bind_text(1, digest).bind(2, when);
    put.step();
    put.reset();
  }
  tx.commit();
}

std::unordered_map<std::string, std::int64_t> SyncStore::key_uses() {
  ReadLease db(*this);
  auto all = db->prepare("SELECT digest, last_used FROM key_uses");
  std::unordered_map<std::string, std::int64_t> uses;
  while (all.step()) uses[all.column_text(0)] = all.column_int(1);
  return uses;
}

void SyncStore::backup_to(const std::filesystem::path& dest) {
  std::error_code ec;
  if (std::filesystem::exists(dest, ec) || ec) {
    throw std::runtime_error(dest.string() + " exists; a backup never replaces a file");
  }
  std::filesystem::path folder = dest.parent_path().empty() ? "." : dest.parent_path();
  std::string name = dest.filename().string();
  name.insert(0, 1, '.');
  name += ".XXXXXX";
  std::string temp = (folder / name).string();
  // VACUUM INTO takes an empty file: made here first, so it is 0600 from its first byte.
  int fd = ::mkstemp(temp.data());
  if (fd < 0) {
    throw std::runtime_error("cannot write in " + folder.string() + ": " + std::strerror(errno));
  }
  ::close(fd);
  try {
    ReadLease db(*this);
    auto vacuum = db->prepare("VACUUM INTO ?1");
    vacuum.bind_text(1, temp);
    vacuum.step();
    fd = ::open(temp.c_str(), O_RDONLY | O_CLOEXEC);
    bool synced = fd >= 0 && ::fsync(fd) == 0;
    if (fd >= 0) ::close(fd);
    if (!synced) throw std::runtime_error("cannot flush " + temp + " to disk");
    // link() never replaces a file that appeared meanwhile, where rename() would.
    if (::link(temp.c_str(), dest.c_str()) != 0) {
      throw std::runtime_error("cannot make " + dest.string() + ": " + std::strerror(errno));
    }
  } catch (...) {
    ::unlink(temp.c_str());
    throw;
  }
  ::unlink(temp.c_str());
  fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
}

StoreCheck SyncStore::check() {
  StoreCheck result;
  ReadLease db(*this);
  auto integrity = db->prepare("PRAGMA integrity_check(100)");
  while (integrity.step()) {
    std::string line = integrity.column_text(0);
    if (line != "ok") result.problems.push_back("database: " + line);
  }
  auto foreign = db->prepare("PRAGMA foreign_key_check");
  while (foreign.step()) {
    result.problems.push_back("database: a row of " + foreign.column_text(0) +
                              " refers to a missing row of " + foreign.column_text(2));
  }
  result.projects = [&] {
    auto count = db->prepare("SELECT count(*) FROM projects");
    count.step();
    return count.column_int(0);
  }();
  const ReadTransaction transaction(*db);
  // Every content against its digest, the beginnings of longer ones read from those; a bad one
  // is then named by the files that hold it.
  std::map<std::string, std::string> bad_contents;
  auto contents = db->prepare(
      "SELECT c.md5, c.size, c.data IS NULL, c.data, w.data, w.md5 IS NULL OR w.data IS NULL "
      "FROM contents c LEFT JOIN contents w ON w.md5 = c.within ORDER BY c.md5");
  while (contents.step()) {
    const std::string md5 = contents.column_text(0);
    const auto size = static_cast<std::size_t>(contents.column_int(1));
    const bool beginning = contents.column_int(2) != 0;
    if (beginning && contents.column_int(5) != 0) {
      bad_contents[md5] = "the longer content it begins is not stored whole";
      continue;
    }
    std::string_view bytes = beginning ? contents.column_blob(4) : contents.column_blob(3);
    if (bytes.size() < size || (!beginning && bytes.size() != size)) {
      bad_contents[md5] =
          std::to_string(bytes.size()) + " bytes stored, " + std::to_string(size) + " recorded";
    } else if (core::md5_hex(bytes.substr(0, size)) != md5) {
      bad_contents[md5] = "the content does not have its recorded digest";
    }
  }
  std::set<std::string> named;
  auto files = db->prepare(
      "SELECT p.name, f.category, f.path, f.md5, f.size, c.size IS NULL, c.size FROM files f "
      "JOIN projects p ON p.id = f.project_id LEFT JOIN contents c ON c.md5 = f.md5 "
      "ORDER BY p.name, f.category, f.path");
  while (files.step()) {
    ++result.files;
    result.bytes += files.column_int(4);
    const std::string md5 = files.column_text(3);
    std::string where = core::printable_text(files.column_text(0)) + " " + files.column_text(1) +
                        " " + core::printable_text(files.column_text(2));
    if (files.column_int(5) != 0) {
      result.problems.push_back(where + ": its content is not stored");
    } else if (files.column_int(4) != files.column_int(6)) {
      result.problems.push_back(where + ": " + std::to_string(files.column_int(6)) +
                                " bytes stored, " + std::to_string(files.column_int(4)) +
                                " recorded");
    } else if (const auto bad = bad_contents.find(md5); bad != bad_contents.end()) {
      result.problems.push_back(where + ": " + bad->second);
      named.insert(md5);
    }
  }
  for (const auto& [md5, problem] : bad_contents) {
    if (!named.contains(md5)) result.problems.push_back("history content " + md5 + ": " + problem);
  }
  auto versions = db->prepare(
      "SELECT count(*) FROM versions v WHERE NOT EXISTS (SELECT 1 FROM contents c WHERE "
      "c.md5 = v.md5)");
  versions.step();
  if (const std::int64_t lost = versions.column_int(0); lost > 0) {
    result.problems.push_back(std::to_string(lost) + " versions of the history have no content");
  }
  return result;
}

}  // namespace tavorin::server
