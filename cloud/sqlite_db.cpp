/*
 * Wraps one SQLite connection and the prepared statements made on it. SqliteDb opens the file,
 * runs plain SQL through Exec, and hands out SqliteStatement wrappers from a cache keyed by the
 * address of the SQL text. It finalizes every cached statement when the connection closes. A
 * wrapper binds parameters, steps through rows and reads columns. When the wrapper is destroyed,
 * it resets the statement and clears its bindings, so the next Prepare of the same text starts
 * clean.
 */
#include "cloud/sqlite_db.h"

#include <string>

namespace qb::cloud {

SqliteStatement::~SqliteStatement() {
  // A moved-from wrapper has a null stmt_ and leaves the shared statement untouched.
  if (stmt_ == nullptr) return;
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
}

SqliteStatement& SqliteStatement::Bind(int index, std::string_view text) {
  // SQLITE_TRANSIENT makes SQLite copy the bytes, so the view may end right after this call.
  sqlite3_bind_text64(stmt_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  return *this;
}

SqliteStatement& SqliteStatement::Bind(int index, int64_t value) {
  sqlite3_bind_int64(stmt_, index, value);
  return *this;
}

SqliteStatement& SqliteStatement::BindNull(int index) {
  sqlite3_bind_null(stmt_, index);
  return *this;
}

Result<bool> SqliteStatement::Step() {
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return std::unexpected(db_->LastError("database step failed"));
}

Status SqliteStatement::Run() {
  ASSIGN_OR_RETURN(bool row, Step());
  (void)row;
  return {};
}

std::string SqliteStatement::Text(int column) const {
  const auto* text = sqlite3_column_text(stmt_, column);
  const int length = sqlite3_column_bytes(stmt_, column);
  // A NULL column comes back as an empty string, the same as stored empty text.
  return text ? std::string(reinterpret_cast<const char*>(text), static_cast<size_t>(length)) : std::string();
}

int64_t SqliteStatement::Integer(int column) const { return sqlite3_column_int64(stmt_, column); }

bool SqliteStatement::IsNull(int column) const { return sqlite3_column_type(stmt_, column) == SQLITE_NULL; }

// Reads the connection-wide count, so it reflects whichever statement last completed on the
// connection.
int64_t SqliteStatement::Changes() const { return sqlite3_changes64(sqlite3_db_handle(stmt_)); }

Result<std::unique_ptr<SqliteDb>> SqliteDb::Open(const std::string& path) {
  sqlite3* raw = nullptr;
  const int rc = sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                                 nullptr);
  // Built even when opening fails, so that LastError can read the handle's message and the
  // destructor closes the half-opened handle.
  std::unique_ptr<SqliteDb> db(new SqliteDb(raw));
  if (rc != SQLITE_OK) return std::unexpected(db->LastError("cannot open database"));
  sqlite3_extended_result_codes(raw, 1);
  return db;
}

SqliteDb::~SqliteDb() {
  for (auto& [sql, stmt] : cache_) sqlite3_finalize(stmt);
  sqlite3_close_v2(db_);
}

Status SqliteDb::Exec(std::string_view sql) {
  const std::string text(sql);
  if (sqlite3_exec(db_, text.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
    return std::unexpected(LastError("database statement failed"));
  }
  return {};
}

Result<SqliteStatement> SqliteDb::Prepare(const char* sql) {
  // Two wrappers from one entry share a single sqlite3_stmt, so a wrapper must be gone before the
  // same text is prepared again.
  auto it = cache_.find(sql);
  if (it == cache_.end()) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt, nullptr) != SQLITE_OK) {
      return std::unexpected(LastError("cannot prepare statement"));
    }
    it = cache_.emplace(sql, stmt).first;
  }
  return SqliteStatement(*this, it->second);
}

Error SqliteDb::LastError(std::string_view what) const {
  return Error::Msg(std::string(what) + ": " + (db_ ? sqlite3_errmsg(db_) : "out of memory"));
}

}  // namespace qb::cloud
