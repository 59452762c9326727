#pragma once

#include <memory>
#include <string>

#include "base/error.h"
#include "cloud/chunk_store.h"
#include "cloud/metrics.h"
#include "cloud/store.h"

namespace qb::cloud {

// Where the service keeps its state, as the operator names it.
struct StoreSettings {
  // "postgresql://…" (or "postgres://…"), "sqlite:PATH", or empty for the
  // SQLite file under data_dir.
  std::string store;
  std::string data_dir;   // needed for the default database and chunk files
  std::string chunk_dir;  // chunk files here instead of the default place
  int connections = 8;    // PostgreSQL connections of this instance
  Metrics* metrics = nullptr;  // counts commit groups and retries, when given
};

// The opened stores, schema brought forward.
struct Stores {
  std::unique_ptr<Store> store;
  std::unique_ptr<ChunkStore> chunks;
};

// Opens what the settings name (and, with metrics, registers the gauges
// of the PostgreSQL pool): chunks go to chunk_dir when it is set,
// else into the PostgreSQL database when that is the store, else to
// data_dir/chunks.
[[nodiscard]] Result<Stores> OpenStores(const StoreSettings& settings);

}  // namespace qb::cloud
