/*
 * Serves RandomBytes from libsodium, set up once on first use, unless a test function has been
 * installed, which then takes over; SystemRandomBytes always calls libsodium directly.
 */
#include "base/random.h"

#include <sodium.h>

namespace qb {
namespace {

constexpr char kRandomUnavailable[] = "random source unavailable";

// A function-local static, empty by default, and empty selects the system source.
std::function<Status(std::span<uint8_t>)>& TestSource() {
  static std::function<Status(std::span<uint8_t>)> source;
  return source;
}

bool SodiumReady() {
  // sodium_init runs once and its result stays cached, so after a failure every later call reports
  // kRandomUnavailable.
  static const bool ready = sodium_init() >= 0;
  return ready;
}

}  // namespace

Status RandomBytes(std::span<uint8_t> out) {
  if (const auto& source = TestSource()) return source(out);
  if (!SodiumReady()) return Fail(kRandomUnavailable);
  randombytes_buf(out.data(), out.size());
  return {};
}

void SetRandomSourceForTesting(std::function<Status(std::span<uint8_t>)> source) {
  TestSource() = std::move(source);
}

void SystemRandomBytes(std::span<uint8_t> out) { randombytes_buf(out.data(), out.size()); }

}  // namespace qb
