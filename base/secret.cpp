#include "base/secret.h"

#include <sys/mman.h>

#include <new>

namespace qb {

void* MapBuffer(size_t bytes) {
  void* p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) throw std::bad_alloc();
  // Large pages where the kernel has them: a buffer of tens of megabytes
  // (a vault file, its state) is then faulted in a few hundred times fewer
  // steps, which dominate filling it on a virtual machine. Only a hint.
  (void)::madvise(p, bytes, MADV_HUGEPAGE);
  return p;
}

void UnmapBuffer(void* p, size_t bytes) noexcept { ::munmap(p, bytes); }

}  // namespace qb
