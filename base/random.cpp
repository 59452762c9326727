#include "core/crypto/random.h"

#include <sodium.h>

namespace qb::core {
namespace {

std::function<Status(std::span<uint8_t>)>& TestSource() {
  static std::function<Status(std::span<uint8_t>)> source;
  return source;
}

}  // namespace

Status RandomBytes(std::span<uint8_t> out) {
  if (const auto& source = TestSource()) return source(out);
  randombytes_buf(out.data(), out.size());
  return {};
}

void SetRandomSourceForTesting(std::function<Status(std::span<uint8_t>)> source) {
  TestSource() = std::move(source);
}

}  // namespace qb::core
