#include "base/text_buffer.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

namespace qb {
namespace {

// The common huge page size. A buffer under two of them may hold no aligned
// huge page at all, and small buffers mostly reuse memory already touched.
constexpr std::size_t kHugePageSize = 2 * 1024 * 1024;

}  // namespace

void ReserveText(std::string& text, std::size_t size) {
  text.reserve(size);
#ifdef MADV_HUGEPAGE
  if (text.capacity() < 2 * kHugePageSize) return;
  const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  const auto begin = reinterpret_cast<std::uintptr_t>(text.data());
  const std::uintptr_t first = (begin + page - 1) / page * page;
  const std::uintptr_t end = (begin + text.capacity()) / page * page;
  // Only a hint: where it is refused, the buffer keeps ordinary pages.
  madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
#endif
}

}  // namespace qb
