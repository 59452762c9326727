/*
 * Returns system Unix milliseconds unless a test clock function is installed, whose value is
 * returned instead.
 */
#include "base/clock.h"

#include <chrono>

namespace qb {
namespace {

std::function<int64_t()>& TestClock() {
  static std::function<int64_t()> clock;
  return clock;
}

}  // namespace

int64_t NowMillis() {
  if (const auto& clock = TestClock()) return clock();
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

void SetClockForTesting(std::function<int64_t()> clock) { TestClock() = std::move(clock); }

}  // namespace qb
