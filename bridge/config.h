#pragma once

#include <cstdint>

#include "base/error.h"
#include "base/json/value.h"

namespace qb::bridge {

// Checks the settings the host wants to change: every key must be one the
// host may change and its value must be acceptable; the first fault found
// is the error. A null `values` (none sent) is refused; {} passes.
[[nodiscard]] Status ValidateConfig(const json::Value& values);

// An integer setting as sent: a number whose exact text is a signed 64-bit
// decimal integer (no fraction, no exponent); anything else fails.
[[nodiscard]] Result<int64_t> StrconvInt(const json::Value& v);

}  // namespace qb::bridge
