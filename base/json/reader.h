#pragma once

#include <string_view>

#include "base/error.h"
#include "base/json/value.h"

namespace qb::json {

// Nesting deeper than this is refused, so hostile input cannot exhaust the
// stack of the reader, the writers or a copy.
constexpr size_t kMaxDepth = 512;

enum class ReadMode {
  kFirstValue,  // the first value; whatever follows it is ignored
  kExact,       // exactly one value with nothing but white space after it
};

// Reads JSON text into a Value; numbers keep their exact decimal text.
[[nodiscard]] Result<Value> Parse(std::string_view text, ReadMode mode = ReadMode::kExact);

}  // namespace qb::json
