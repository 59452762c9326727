/*
 * Serves a borrowed buffer's bytes in order: each Read copies the next block and drops it from
 * what remains.
 */
#include "preview/byte_source.h"

#include <algorithm>

namespace qb::preview {

qb::Result<std::size_t> MemorySource::Read(std::span<char> into) {
  const std::size_t count = std::min(into.size(), rest_.size());
  std::copy_n(rest_.data(), count, into.data());
  rest_.remove_prefix(count);
  return count;
}

}  // namespace qb::preview
