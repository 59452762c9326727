#pragma once

#include <algorithm>
#include <memory>
#include <string>

#include "cloud/chunk_store.h"
#include "cloud/metrics.h"
#include "cloud/pg_pool.h"
#include "cloud/store.h"

namespace qb::cloud {

// The store on a PostgreSQL server, shared by any number of service
// instances. Transactions run SERIALIZABLE, so the handlers' checks (read,
// decide, write) hold across instances as they do in one process; one that
// loses a conflict with a concurrent one is run again from the start. Those
// that ask for Isolation::kAccountLocked run READ COMMITTED under the
// account's row lock instead (see Store::Isolation). The operation log's
// cursor comes from the account row, which the inserting transaction
// updates: appends of one account are serialised, and cursor n commits
// before cursor n + 1 can be taken.
// A server that cannot be reached fails the transaction with 503
// "try_later"; the pool connects again for the next one.
// Thread contract: safe for concurrent use.
class PostgresStore : public Store {
 public:
  // Connects (`url` is a libpq connection URI) and brings the schema
  // forward under an advisory lock. `metrics`, when given, counts the
  // transactions run again.
  [[nodiscard]] static Result<std::unique_ptr<PostgresStore>> Open(const std::string& url, int connections,
                                                                   Metrics* metrics = nullptr);

  [[nodiscard]] Status Transact(const std::function<Status(StoreTx&)>& body, Durability durability,
                                Isolation isolation = Isolation::kSerializable) override;
  // A session advisory lock of the chunk id, held on a connection of its
  // own pool: a holder then runs transactions on the main pool, and since
  // no one waits for a lock while holding a main connection, the two pools
  // cannot starve each other.
  [[nodiscard]] Result<std::unique_ptr<StoreLock>> LockChunk(std::string_view chunk_id) override;

  PgPool& pool() { return pool_; }
  // The schema version this build writes.
  static int SchemaVersion();

 private:
  PostgresStore(const std::string& url, int connections, Metrics* metrics)
      : pool_(url, connections), lock_pool_(url, LockConnections(connections)), metrics_(metrics) {}
  // Connections that hold chunk locks beside `connections` for transactions.
  static int LockConnections(int connections) { return std::max(2, connections / 2); }
  [[nodiscard]] Status Migrate();
  // One attempt of Transact.
  [[nodiscard]] Status RunOnce(const std::function<Status(StoreTx&)>& body, Durability durability,
                               Isolation isolation);

  PgPool pool_;
  PgPool lock_pool_;
  Metrics* const metrics_;
};

// Chunk bytes as rows (bytea) of the same database, one per chunk.
// Thread contract: safe for concurrent use.
class PostgresChunkStore : public ChunkStore {
 public:
  explicit PostgresChunkStore(PgPool& pool) : pool_(pool) {}

  [[nodiscard]] Status Write(const std::string& account_id, const std::string& id, std::string_view bytes) override;
  [[nodiscard]] Result<std::string> Read(const std::string& account_id, const std::string& id, int64_t max) override;
  [[nodiscard]] Status Remove(const std::string& account_id, const std::string& id) override;

 private:
  PgPool& pool_;
};

}  // namespace qb::cloud
