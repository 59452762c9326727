#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "cloud/sqlite_db.h"
#include "cloud/store.h"

namespace qb::cloud {

// The embedded store: one SQLite database file in write-ahead-log mode with
// full synchronisation (a commit is on stable storage before it returns)
// and foreign keys on. Its schema is versioned (user_version) and migrated
// forward when opened.
// Thread contract: safe for concurrent use. Transactions run one at a time
// on the single connection (SQLite admits one writer anyway); mu_ orders them.
class SqliteStore : public Store {
 public:
  [[nodiscard]] static Result<std::unique_ptr<SqliteStore>> Open(const std::string& path);

  [[nodiscard]] Status Transact(const std::function<Status(StoreTx&)>& body) override;

  // The schema version this build writes.
  static int SchemaVersion();

 private:
  explicit SqliteStore(std::unique_ptr<SqliteDb> db) : db_(std::move(db)) {}
  [[nodiscard]] Status Migrate();

  std::mutex mu_;
  std::unique_ptr<SqliteDb> db_;  // guarded by mu_
};

}  // namespace qb::cloud
