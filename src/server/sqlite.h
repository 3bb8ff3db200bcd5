// Thin RAII wrappers over the SQLite C API: a connection and a prepared statement.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

struct sqlite3;
struct sqlite3_stmt;
struct sqlite3_blob;

namespace tavorin::server {

// Any SQLite failure; `busy()` tells a lock that outlasted the busy time-out from a real fault.
class SqliteError : public std::runtime_error {
 public:
  SqliteError(const std::string& what, int code) : std::runtime_error(what), code_(code) {}
  int code() const { return code_; }
  bool busy() const;
  // The disk (or the file size limit) has no room for what was to be written.
  bool full() const;

 private:
  int code_;
};

class SqliteStatement;

// One connection. Opened in WAL mode with a busy time-out; not shared between threads at once.
class SqliteDb {
 public:
  SqliteDb(const std::filesystem::path& file, int busy_timeout_ms);
  ~SqliteDb();
  SqliteDb(const SqliteDb&) = delete;
  SqliteDb& operator=(const SqliteDb&) = delete;

  // Runs one or more statements without results.
  void exec(std::string_view sql);
  SqliteStatement prepare(std::string_view sql);
  std::int64_t changes() const;

  sqlite3* handle() { return db_; }

 private:
  sqlite3* db_ = nullptr;
};

// A prepared statement. Text and blob bindings must outlive the next step().
class SqliteStatement {
 public:
  SqliteStatement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
  ~SqliteStatement();
  SqliteStatement(SqliteStatement&& other) noexcept;
  SqliteStatement(const SqliteStatement&) = delete;
  SqliteStatement& operator=(const SqliteStatement&) = delete;
  SqliteStatement& operator=(SqliteStatement&&) = delete;

  SqliteStatement& bind(int index, std::int64_t value);
  SqliteStatement& bind_text(int index, std::string_view value);
  SqliteStatement& bind_blob(int index, std::string_view bytes);
  SqliteStatement& bind_null(int index);

  // True when a row is ready, false when the statement is done.
  bool step();
  void reset();

  std::int64_t column_int(int index) const;
  // No value for NULL.
  std::optional<std::int64_t> column_optional_int(int index) const;
  std::string column_text(int index) const;
  // The bytes of a blob column, valid until the next step() or reset().
  std::string_view column_blob(int index) const;

 private:
  sqlite3* db_;
  sqlite3_stmt* stmt_;
};

// One blob opened for reading (or writing) in pieces (incremental blob I/O), so that a large one
// is never held in memory whole. It reads the state of the connection's transaction; it expires
// when its own connection changes the row by other means. Writing cannot change its size.
class SqliteBlob {
 public:
  SqliteBlob(SqliteDb& db, const char* table, const char* column, std::int64_t row,
             bool writable = false);
  ~SqliteBlob();
  SqliteBlob(SqliteBlob&& other) noexcept;
  SqliteBlob(const SqliteBlob&) = delete;
  SqliteBlob& operator=(const SqliteBlob&) = delete;
  SqliteBlob& operator=(SqliteBlob&&) = delete;

  std::int64_t size() const;
  // Copies `n` bytes from `offset` into `out`; the range must lie within the blob.
  void read(std::int64_t offset, char* out, std::size_t n);
  // Copies `n` bytes of `in` over the blob's bytes from `offset`; only on a writable blob.
  void write(std::int64_t offset, const char* in, std::size_t n);

 private:
  sqlite3* db_;
  sqlite3_blob* blob_;
};

// BEGIN IMMEDIATE ... COMMIT, rolled back when destroyed without commit().
class SqliteTransaction {
 public:
  explicit SqliteTransaction(SqliteDb& db);
  ~SqliteTransaction();
  SqliteTransaction(const SqliteTransaction&) = delete;
  SqliteTransaction& operator=(const SqliteTransaction&) = delete;
  void commit();

 private:
  SqliteDb& db_;
  bool done_ = false;
};

}  // namespace tavorin::server
