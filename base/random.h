#pragma once

#include <cstdint>
#include <functional>
#include <span>

#include "base/error.h"

namespace qb::core {

// Fills `out` from the system's cryptographically secure random source.
[[nodiscard]] Status RandomBytes(std::span<uint8_t> out);

// Replaces the random source (tests: a fixed nonce, a failing source); an
// empty function restores the system source. Set it before starting threads.
void SetRandomSourceForTesting(std::function<Status(std::span<uint8_t>)> source);

}  // namespace qb::core
