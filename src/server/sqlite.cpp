// SQLite wrappers: every failing call becomes a SqliteError carrying SQLite's own message.
#include "server/sqlite.h"

#include <sqlite3.h>

#include <utility>

namespace tavorin::server {

namespace {

// Wraps SQLite's C handles in owning objects and turns failing result codes into SqliteError.
// SqliteDb owns the connection; statements, blobs and transactions borrow it, so it should outlive
// them. A statement is bound, stepped while step() returns true with its columns read in between,
// and reset() before another run. Errors pass through fail(), which takes the connection's latest
// message and so must run before any other call on it; without a connection it falls back to the
// text for the code.
[[noreturn]] void fail(sqlite3* db, int code, std::string_view doing) {
  std::string what(doing);
  what += ": ";
  what += db ? sqlite3_errmsg(db) : sqlite3_errstr(code);
  throw SqliteError(what, code);
}

}  // namespace

bool SqliteError::busy() const {
  // Extended codes keep the primary code in their low byte: SQLITE_BUSY_SNAPSHOT is 517, and 517 &
  // 0xff is 5, SQLITE_BUSY.
  int primary = code_ & 0xff;
  return primary == SQLITE_BUSY || primary == SQLITE_LOCKED;
}

bool SqliteError::full() const {
  return (code_ & 0xff) == SQLITE_FULL;
}

SqliteDb::SqliteDb(const std::filesystem::path& file, int busy_timeout_ms) {
  // NOMUTEX leaves out SQLite's own lock on the connection, so two threads must not use one
  // SqliteDb at the same time.
  int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
  int rc = sqlite3_open_v2(file.string().c_str(), &db_, flags, nullptr);
  if (rc != SQLITE_OK) {
    // The message belongs to the handle, so it is copied before the close. The handle is closed
    // here because a constructor that throws never reaches its destructor.
    std::string what = "cannot open database " + file.string() + ": " +
                       (db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc));
    sqlite3_close_v2(db_);
    db_ = nullptr;
    throw SqliteError(what, rc);
  }
  sqlite3_extended_result_codes(db_, 1);
  sqlite3_busy_timeout(db_, busy_timeout_ms);
}

SqliteDb::~SqliteDb() {
  sqlite3_close_v2(db_);
}

void SqliteDb::exec(std::string_view sql) {
  // sqlite3_exec needs a terminated string, which a string_view does not promise.
  std::string text(sql);
  int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) fail(db_, rc, "database statement failed");
}

SqliteStatement SqliteDb::prepare(std::string_view sql) {
  sqlite3_stmt* stmt = nullptr;
  // The length is passed, so `sql` needs no terminator. Only its first statement is compiled.
  int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
  if (rc != SQLITE_OK) fail(db_, rc, "cannot prepare database statement");
  return SqliteStatement(db_, stmt);
}

std::int64_t SqliteDb::changes() const {
  return sqlite3_changes64(db_);
}

SqliteStatement::~SqliteStatement() {
  sqlite3_finalize(stmt_);
}

// The source is left with a null statement, which sqlite3_finalize ignores, so the handle is
// finalized once.
SqliteStatement::SqliteStatement(SqliteStatement&& other) noexcept
    : db_(other.db_), stmt_(std::exchange(other.stmt_, nullptr)) {}

SqliteStatement& SqliteStatement::bind(int index, std::int64_t value) {
  int rc = sqlite3_bind_int64(stmt_, index, value);
  if (rc != SQLITE_OK) fail(db_, rc, "cannot bind value");
  return *this;
}

SqliteStatement& SqliteStatement::bind_null(int index) {
  int rc = sqlite3_bind_null(stmt_, index);
  if (rc != SQLITE_OK) fail(db_, rc, "cannot bind value");
  return *this;
}

// SQLITE_STATIC makes SQLite keep the pointer without copying: the bytes behind `value` must stay
// alive and unchanged until the parameter is rebound or reset() clears it. Parameters count from
// 1.
SqliteStatement& SqliteStatement::bind_text(int index, std::string_view value) {
  int rc =
      sqlite3_bind_text64(stmt_, index, value.data(), value.size(), SQLITE_STATIC, SQLITE_UTF8);
  if (rc != SQLITE_OK) fail(db_, rc, "cannot bind text");
  return *this;
}

SqliteStatement& SqliteStatement::bind_blob(int index, std::string_view bytes) {
  // A null pointer would bind NULL; an empty file is a zero-length blob.
  int rc = bytes.empty()
               ? sqlite3_bind_zeroblob(stmt_, index, 0)
               : sqlite3_bind_blob64(stmt_, index, bytes.data(), bytes.size(), SQLITE_STATIC);
  if (rc != SQLITE_OK) fail(db_, rc, "cannot bind blob");
  return *this;
}

bool SqliteStatement::step() {
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  fail(db_, rc, "database step failed");
}

void SqliteStatement::reset() {
  sqlite3_reset(stmt_);
  // sqlite3_reset alone keeps the bindings; clearing them sets the parameters to NULL and drops
  // pointers to the caller's bytes.
  sqlite3_clear_bindings(stmt_);
}

std::int64_t SqliteStatement::column_int(int index) const {
  return sqlite3_column_int64(stmt_, index);
}

std::optional<std::int64_t> SqliteStatement::column_optional_int(int index) const {
  // sqlite3_column_int64 gives 0 for NULL, so the type must be asked first to tell the two apart.
  if (sqlite3_column_type(stmt_, index) == SQLITE_NULL) return std::nullopt;
  return sqlite3_column_int64(stmt_, index);
}

std::string SqliteStatement::column_text(int index) const {
  const unsigned char* text = sqlite3_column_text(stmt_, index);
  // Asked after the text, so it is the UTF-8 length; using it keeps any embedded zero bytes. NULL
  // comes back as an empty string.
  int size = sqlite3_column_bytes(stmt_, index);
  return text ? std::string(reinterpret_cast<const char*>(text), size) : std::string();
}

// The view points into SQLite's memory and ends with the next step(), reset() or finalize; copy it
// to keep it longer.
std::string_view SqliteStatement::column_blob(int index) const {
  const void* data = sqlite3_column_blob(stmt_, index);
  int size = sqlite3_column_bytes(stmt_, index);
  return data ? std::string_view(static_cast<const char*>(data), size) : std::string_view();
}

SqliteBlob::SqliteBlob(SqliteDb& db, const char* table, const char* column, std::int64_t row,
                       bool writable)
    : db_(db.handle()), blob_(nullptr) {
  const int rc = sqlite3_blob_open(db_, "main", table, column, row, writable ? 1 : 0, &blob_);
  if (rc != SQLITE_OK) {
    sqlite3_blob_close(blob_);
    fail(db_, rc, "cannot open a stored blob");
  }
}

SqliteBlob::~SqliteBlob() {
  if (blob_) sqlite3_blob_close(blob_);
}

SqliteBlob::SqliteBlob(SqliteBlob&& other) noexcept
    : db_(other.db_), blob_(std::exchange(other.blob_, nullptr)) {}

std::int64_t SqliteBlob::size() const {
  return sqlite3_blob_bytes(blob_);
}

void SqliteBlob::read(std::int64_t offset, char* out, std::size_t n) {
  const int rc = sqlite3_blob_read(blob_, out, static_cast<int>(n), static_cast<int>(offset));
  if (rc != SQLITE_OK) fail(db_, rc, "cannot read a stored blob");
}

// Writes in place only: a blob handle cannot change the value's size, so a range past its end
// fails.
void SqliteBlob::write(std::int64_t offset, const char* in, std::size_t n) {
  const int rc = sqlite3_blob_write(blob_, in, static_cast<int>(n), static_cast<int>(offset));
  if (rc != SQLITE_OK) fail(db_, rc, "cannot write a stored blob");
}

SqliteTransaction::SqliteTransaction(SqliteDb& db) : db_(db) {
  // IMMEDIATE takes the write lock at once, so a busy database shows up here and not at the first
  // write midway.
  db_.exec("BEGIN IMMEDIATE");
}

SqliteTransaction::~SqliteTransaction() {
  // Calls SQLite directly because exec() throws, and an exception leaving a destructor would end
  // the program.
  if (!done_) sqlite3_exec(db_.handle(), "ROLLBACK", nullptr, nullptr, nullptr);
}

void SqliteTransaction::commit() {
  db_.exec("COMMIT");
  // Set only after COMMIT succeeded; if it throws, the destructor still rolls back.
  done_ = true;
}

}  // namespace tavorin::server
