// Arbitrary text as a recovery file must be refused cleanly.
#include <cstdint>
#include <string_view>

#include "core/vault/envelope.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  (void)qb::core::ReadRecovery(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
