#pragma once

#include <string>

#include "base/error.h"

namespace qb::agent {

// 24 bytes of the system's cryptographic random source as 48 lowercase
// hexadecimal characters. Fails with "random source unavailable" when the
// source cannot be initialised.
[[nodiscard]] Result<std::string> randomID();

}  // namespace qb::agent
