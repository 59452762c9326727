#pragma once

#include <cstdint>
#include <functional>
#include <span>

#include "base/error.h"

namespace qb {

// Fills `out` from the system's cryptographically secure random source
// ("random source unavailable" when it cannot be initialised).
[[nodiscard]] Status RandomBytes(std::span<uint8_t> out);

// Replaces the source of RandomBytes (tests: a fixed nonce, a failing
// source); an empty function restores the system source. Set it before
// starting threads.
void SetRandomSourceForTesting(std::function<Status(std::span<uint8_t>)> source);

// The system source itself, never replaced: for the names of temporary
// files, which must stay unique while a test fixes RandomBytes.
void SystemRandomBytes(std::span<uint8_t> out);

}  // namespace qb
