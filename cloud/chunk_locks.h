#pragma once

#include <array>
#include <functional>
#include <string_view>

#include "base/mutex.h"

namespace qb::cloud {

// Serialises the writers of one chunk's file: an upload (check the
// reservation, write the file, record it) and the clean-up's removal of the
// same chunk must not interleave, or a file could be replaced or removed
// under a record that names it. Striped by the chunk id, which is known
// before the caller is.
// Thread contract: safe for concurrent use.
class ChunkLocks {
 public:
  static constexpr size_t kStripes = 64;

  static size_t StripeOf(std::string_view chunk_id) { return std::hash<std::string_view>{}(chunk_id) % kStripes; }
  Mutex& Stripe(size_t index) { return stripes_[index]; }
  Mutex& For(std::string_view chunk_id) { return stripes_[StripeOf(chunk_id)]; }

 private:
  std::array<Mutex, kStripes> stripes_;
};

}  // namespace qb::cloud
