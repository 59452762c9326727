#pragma once

#include <cstdint>
#include <functional>

namespace qb {

// Unix time in milliseconds. Every time the system records is read here.
int64_t NowMillis();

// Replaces the clock (tests); an empty function restores the system clock.
// Not synchronised with concurrent readers: set it before starting threads.
void SetClockForTesting(std::function<int64_t()> clock);

}  // namespace qb
