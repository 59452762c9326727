#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"

namespace qb::cloud {

class SqliteDb;

// One prepared statement, reset when the wrapper goes out of scope so the
// cached statement can be used again.
// Thread contract: used by the thread that holds the database.
class SqliteStatement {
 public:
  SqliteStatement(SqliteDb& db, sqlite3_stmt* stmt) : db_(&db), stmt_(stmt) {}
  ~SqliteStatement();
  SqliteStatement(SqliteStatement&& other) noexcept : db_(other.db_), stmt_(other.stmt_) { other.stmt_ = nullptr; }
  SqliteStatement& operator=(SqliteStatement&&) = delete;
  SqliteStatement(const SqliteStatement&) = delete;
  SqliteStatement& operator=(const SqliteStatement&) = delete;

  SqliteStatement& Bind(int index, std::string_view text);
  SqliteStatement& Bind(int index, int64_t value);
  SqliteStatement& BindNull(int index);

  // True while a row is available; false when done.
  [[nodiscard]] Result<bool> Step();
  // Runs a statement that returns no rows.
  [[nodiscard]] Status Run();

  std::string Text(int column) const;
  int64_t Integer(int column) const;
  bool IsNull(int column) const;
  // Rows changed by the last completed statement.
  int64_t Changes() const;

 private:
  SqliteDb* db_;
  sqlite3_stmt* stmt_;
};

// A SQLite connection with a cache of prepared statements.
// Thread contract: one thread at a time (callers serialise).
class SqliteDb {
 public:
  [[nodiscard]] static Result<std::unique_ptr<SqliteDb>> Open(const std::string& path);
  ~SqliteDb();
  SqliteDb(const SqliteDb&) = delete;
  SqliteDb& operator=(const SqliteDb&) = delete;

  // Runs one or more statements without parameters.
  [[nodiscard]] Status Exec(std::string_view sql);
  // A cached statement for the SQL text (a literal, so its address is stable).
  [[nodiscard]] Result<SqliteStatement> Prepare(const char* sql);

  Error LastError(std::string_view what) const;
  sqlite3* handle() { return db_; }

 private:
  explicit SqliteDb(sqlite3* db) : db_(db) {}
  sqlite3* db_;
  std::map<const char*, sqlite3_stmt*> cache_;
};

}  // namespace qb::cloud
