#include "agent/random_id.h"

#include <array>
#include <cstdint>

#include <sodium.h>

#include "agent/codes.h"
#include "base/encoding.h"

namespace qb::agent {

Result<std::string> randomID() {
  if (sodium_init() < 0) return Fail(codes::kRandomUnavailable);
  std::array<uint8_t, 24> bytes;
  randombytes_buf(bytes.data(), bytes.size());
  return HexEncode(bytes);
}

}  // namespace qb::agent
