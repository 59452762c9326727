/*
 * Picks the state store from the settings' store text: a PostgreSQL URL opens a pooled PostgreSQL
 * store, while "sqlite:PATH" or an empty text opens one SQLite file. Chunk storage is settled
 * afterwards. The PostgreSQL database holds chunks only when no chunk directory is set; every
 * other case falls back to chunk files. With metrics, two gauges read the pool's size and lending
 * count each time they are sampled.
 */
#include "cloud/store_choice.h"

#include "base/files.h"
#include "cloud/postgres_store.h"
#include "cloud/sqlite_store.h"

namespace qb::cloud {
Result<Stores> OpenStores(const StoreSettings& settings) {
  const std::string& name = settings.store;
  Stores out;
  if (name.starts_with("postgresql://") || name.starts_with("postgres://")) {
    if (settings.connections < 1) return Fail("the number of database connections must be positive");
    ASSIGN_OR_RETURN(auto pg, PostgresStore::Open(name, settings.connections, settings.metrics));
    if (settings.metrics != nullptr) {
      // Taken before pg moves into out.store; moving the unique_ptr leaves the store where it is,
      // so the pointer stays valid.
      PgPool* pool = &pg->pool();
      settings.metrics->AddGauge("quenbrook_db_pool_connections", "Database connections this instance may open.",
                                 [pool] { return static_cast<double>(pool->size()); });
      settings.metrics->AddGauge("quenbrook_db_pool_in_use", "Database connections lent to transactions now.",
                                 [pool] { return static_cast<double>(pool->InUse()); });
    }
    if (settings.chunk_dir.empty()) out.chunks = std::make_unique<PostgresChunkStore>(pg->pool());
    out.store = std::move(pg);
  } else {
    std::string path;
    if (name.starts_with("sqlite:")) {
      // Drops the seven characters of "sqlite:"; "sqlite:" alone leaves an empty path, which is
      // rejected below.
      path = name.substr(7);
    } else if (name.empty()) {
      if (settings.data_dir.empty()) return Fail("--data-dir is required");
      path = JoinPath(settings.data_dir, "cloud.db");
    } else {
      return Fail("--store takes postgresql://… or sqlite:PATH");
    }
    if (path.empty()) return Fail("--store sqlite: needs a path");
    ASSIGN_OR_RETURN(out.store, SqliteStore::Open(path, settings.metrics));
  }
  if (out.chunks == nullptr) {
    std::string dir = settings.chunk_dir;
    if (dir.empty()) {
      if (settings.data_dir.empty()) return Fail("--data-dir or --chunk-dir is required for the chunk files");
      dir = JoinPath(settings.data_dir, "chunks");
    }
    ASSIGN_OR_RETURN(out.chunks, FileChunkStore::Open(dir));
  }
  return out;
}

}  // namespace qb::cloud
