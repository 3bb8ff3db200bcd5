// SQLite storage of the sync server. File content lives in the database as blobs, so one
// transaction covers a whole batch (see bench/server_storage.cpp for the comparison with
// content-addressed files beside the database).
#include "server/sync_store.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <functional>
#include <optional>
#include <stdexcept>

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
constexpr int SCHEMA_VERSION = 4;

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
  UNIQUE (project_id, category, path)
);
CREATE INDEX IF NOT EXISTS files_sizes ON files (project_id, category, size);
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
CREATE TABLE IF NOT EXISTS key_uses (
  digest TEXT PRIMARY KEY,
  last_used INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS pcs (
  pc_name TEXT PRIMARY KEY,
  hostname TEXT NOT NULL,
  first_seen INTEGER NOT NULL,
  last_seen INTEGER NOT NULL
);
)sql";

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
  writer_->exec("PRAGMA user_version=" + std::to_string(SCHEMA_VERSION));
  tx.commit();
  take_reserve();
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
      "content, exec, link) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11) "
      "ON CONFLICT (project_id, category, path) DO UPDATE SET md5 = excluded.md5, "
      "size = excluded.size, modified_at = excluded.modified_at, pc_name = excluded.pc_name, "
      "source = excluded.source, content = excluded.content, exec = excluded.exec, "
      "link = excluded.link");
  // Paths are compared as every PC splits them, with "\\" read as "/".
  auto exact = writer_->prepare(
      "SELECT 1 FROM files WHERE project_id = ?1 AND category = ?2 AND "
      "replace(path, '\\', '/') = ?3");
  auto under = writer_->prepare(
      "SELECT path FROM files WHERE project_id = ?1 AND category = ?2 AND "
      "replace(path, '\\', '/') >= ?3 AND replace(path, '\\', '/') < ?4 LIMIT 1");
  auto held = writer_->prepare(
      "SELECT size, md5, content FROM files WHERE project_id = ?1 AND category = ?2 AND "
      "path = ?3");
  auto held_md5 = writer_->prepare(
      "SELECT md5 FROM files WHERE project_id = ?1 AND category = ?2 AND path = ?3");
  PushReceipt receipt;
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
    if (f.is_append()) {
      // The held copy is trusted by its recorded size and digest; only the whole that results
      // is digested, since that digest is what every PC will compare against.
      held.bind(1, project_id).bind_text(2, batch.category).bind_text(3, f.path);
      const bool is_base =
          held.step() && held.column_int(0) == f.append_at && held.column_text(1) == f.base_md5;
      if (is_base) {
        const std::string_view base = held.column_blob(2);
        appended.reserve(base.size() + f.content.size());
        appended.append(base).append(f.content);
      }
      held.reset();
      if (!is_base) {
        receipt.refused.push_back({f.path, "base"});
        continue;
      }
      if (core::md5_hex(appended) != f.md5) {
        receipt.refused.push_back({f.path, "digest"});
        continue;
      }
    }
    const std::string& content = f.is_append() ? appended : f.content;
    file.bind(1, project_id)
        .bind_text(2, batch.category)
        .bind_text(3, f.path)
        .bind_text(4, f.md5)
        .bind(5, static_cast<std::int64_t>(content.size()))
        .bind(6, now)
        .bind_text(7, batch.pc_name)
        .bind_text(8, batch.source)
        .bind_blob(9, content)
        .bind(10, f.executable ? 1 : 0)
        .bind_text(11, f.link);
    file.step();
    file.reset();
    ++receipt.saved;
  }
  tx.commit();
  return receipt;
}

PullPage SyncStore::pull(const std::string& project, const std::string& category,
                         const std::string& pc_name, std::int64_t offset, std::int64_t page_bytes) {
  PullPage page;
  page.next_offset = offset;
  std::int64_t project_id = 0;
  bool pc_known = true;
  {
    ReadLease db(*this);
    // One statement is one read transaction: the page is a consistent snapshot.
    auto find = db->prepare(
        "SELECT p.id, EXISTS (SELECT 1 FROM project_pcs WHERE project_id = p.id AND "
        "pc_name = ?2) FROM projects p WHERE p.name = ?1");
    find.bind_text(1, project).bind_text(2, pc_name);
    if (!find.step()) return page;
    project_id = find.column_int(0);
    pc_known = pc_name.empty() || find.column_int(1) != 0;

    // The size comes before the content so that a row left out of the page is never read whole.
    auto rows = db->prepare(
        "SELECT path, size, content, exec, link FROM files WHERE project_id = ?1 AND category = ?2 "
        "ORDER BY path LIMIT -1 OFFSET ?3");
    rows.bind(1, project_id).bind_text(2, category).bind(3, offset);
    std::int64_t bytes = 0;
    while (rows.step()) {
      std::int64_t size = rows.column_int(1);
      if (!page.files.empty() && bytes + size > page_bytes) {
        page.has_more = true;
        break;
      }
      std::string_view content = rows.column_blob(2);
      page.files.push_back(PulledFile{rows.column_text(0), std::string(content),
                                      rows.column_int(3) != 0, rows.column_text(4)});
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
                         const std::string& pc_name, const std::string& after, std::size_t limit) {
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
        "SELECT path, md5, size, link FROM files WHERE project_id = ?1 AND category = ?2 AND "
        "path > ?3 ORDER BY path LIMIT ?4");
    rows.bind(1, project_id)
        .bind_text(2, category)
        .bind_text(3, after)
        .bind(4, static_cast<std::int64_t>(limit) + 1);
    while (rows.step()) {
      if (page.files.size() == limit) {
        page.has_more = true;
        break;
      }
      page.files.push_back(
          {rows.column_text(0), rows.column_text(1), rows.column_int(2), rows.column_text(3)});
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
    held_->blob.emplace(*held_->lease, "files", "content", f.row);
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
    const std::unordered_map<std::string, HeldPrefix>& held, std::int64_t page_bytes) {
  // One read transaction, kept by the reader: every file of the page comes from the same state
  // of the project, and so do the bytes read later.
  std::unique_ptr<FetchReader> page(new FetchReader(std::make_unique<FetchReader::Held>(*this)));
  SqliteDb& db = *page->held_->lease;
  auto find = db.prepare("SELECT id FROM projects WHERE name = ?1");
  find.bind_text(1, project);
  const bool known = find.step();
  const std::int64_t project_id = known ? find.column_int(0) : 0;
  find.reset();
  auto row = db.prepare(
      "SELECT size, md5, id, exec, link FROM files WHERE project_id = ?1 AND category = ?2 AND "
      "path = ?3");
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
    const std::int64_t id = row.column_int(2);
    std::int64_t offset = 0;
    // A held prefix is digested from the blob in pieces: only a file that may go as a tail is
    // read before it is known to fit the page.
    if (const auto prefix = held.find(path); prefix != held.end() && prefix->second.size < size) {
      SqliteBlob blob(db, "files", "content", id);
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
                           row.column_text(4), id});
    row.reset();
    bytes += size - offset;
    ++page->done;
  }
  return page;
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

  // Files go first, a few at a time; the project itself, with its PCs, last. A deletion cut
  // short leaves the project with fewer files, and a second one finishes it.
  auto chunk = writer_->prepare(
      "DELETE FROM files WHERE id IN (SELECT id FROM files WHERE project_id = ?1 LIMIT " +
      std::to_string(DELETE_CHUNK_FILES) + ")");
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
  step([&] {
    SqliteTransaction tx(*writer_);
    auto del = writer_->prepare("DELETE FROM projects WHERE id = ?1");
    del.bind(1, project_id);
    del.step();
    tx.commit();
    return std::int64_t{0};
  });
  checkpoint();
  take_reserve();
  return true;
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
  tx.commit();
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
  auto files = db->prepare(
      "SELECT p.name, f.category, f.path, f.md5, f.size, f.content FROM files f JOIN projects p "
      "ON p.id = f.project_id ORDER BY p.name, f.category, f.path");
  while (files.step()) {
    std::string_view content = files.column_blob(5);
    ++result.files;
    result.bytes += static_cast<std::int64_t>(content.size());
    std::string where = core::printable_text(files.column_text(0)) + " " + files.column_text(1) +
                        " " + core::printable_text(files.column_text(2));
    if (files.column_int(4) != static_cast<std::int64_t>(content.size())) {
      result.problems.push_back(where + ": " + std::to_string(content.size()) + " bytes stored, " +
                                std::to_string(files.column_int(4)) + " recorded");
    } else if (core::md5_hex(content) != files.column_text(3)) {
      result.problems.push_back(where + ": the content does not have its recorded digest");
    }
  }
  return result;
}

}  // namespace tavorin::server
