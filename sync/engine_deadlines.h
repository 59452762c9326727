#pragma once

#include <chrono>
#include <cstddef>

namespace qb::sync {

// How long the engine's own bounded steps may take; tests shorten them.
struct EngineDeadlines {
  // Publishing the descriptor within a sync.
  std::chrono::milliseconds publish{3000};
  // Downloaded rows are merged and saved with their cursor together, at
  // most this many, or what was checked within this time.
  size_t rows_per_save = 2000;
  std::chrono::milliseconds save_interval{1000};
};

}  // namespace qb::sync
