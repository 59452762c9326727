/*
 * Fills 24 bytes from the random source and hex-encodes them, passing on any failure of the
 * source.
 */
#include "agent/random_id.h"

#include <array>
#include <cstdint>

#include "base/encoding.h"
#include "base/random.h"

namespace qb::agent {

Result<std::string> randomID() {
  std::array<uint8_t, 24> bytes;
  RETURN_IF_ERROR(RandomBytes(bytes));
  return HexEncode(bytes);
}

}  // namespace qb::agent
