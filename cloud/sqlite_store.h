#pragma once

#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "base/mutex.h"
#include "cloud/metrics.h"
#include "cloud/sqlite_db.h"
#include "cloud/store.h"

namespace qb::cloud {

// The embedded store: one SQLite database file in write-ahead-log mode with
// full synchronisation (a commit is on stable storage before it returns)
// and foreign keys on. Its schema is versioned (user_version) and migrated
// forward when opened.
// Group commit: a flush to stable storage costs milliseconds, so the
// transactions that arrive while one batch commits form the next batch. Each
// runs inside its own savepoint (a failed one is rolled back alone), the
// batch commits with one flush, and only then does any of them report its
// result. A batch of relaxed transactions only commits without the flush
// (WAL mode keeps it consistent; the next flushed commit makes it durable).
// One thread at a time, the batch's leader, uses the connection.
// Thread contract: safe for concurrent use.
class SqliteStore : public Store {
 public:
  // `metrics`, when given, counts the transactions of each commit group.
  [[nodiscard]] static Result<std::unique_ptr<SqliteStore>> Open(const std::string& path,
                                                                 Metrics* metrics = nullptr);

  // Every transaction is serialisable: one batch at a time, its members
  // one after another, whatever isolation it asks for.
  [[nodiscard]] Status Transact(const std::function<Status(StoreTx&)>& body, Durability durability,
                                Isolation isolation = Isolation::kSerializable) override;

  // The schema version this build writes.
  static int SchemaVersion();

 private:
  // One transaction waiting for its batch.
  struct Pending {
    const std::function<Status(StoreTx&)>* body;
    Durability durability;
    Status result;
    std::exception_ptr thrown;
    bool done = false;
  };

  SqliteStore(std::unique_ptr<SqliteDb> db, Metrics* metrics) : db_(std::move(db)), metrics_(metrics) {}
  [[nodiscard]] Status Migrate();
  // Runs and commits one batch; called by its leader without mu_ held.
  void RunBatch(const std::vector<Pending*>& batch) EXCLUDES(mu_);

  Mutex mu_;
  CondVar batch_done_;
  std::vector<Pending*> queue_ GUARDED_BY(mu_);
  bool leader_active_ GUARDED_BY(mu_) = false;
  // Used only by the current leader (and by Open before any transaction).
  std::unique_ptr<SqliteDb> db_;
  bool flushing_ = true;  // the connection's synchronous level is FULL; leader only
  Metrics* const metrics_;
};

}  // namespace qb::cloud
