#pragma once

#include <span>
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

// Bounds on what reading outside input may build.
struct ReadLimits {
  // Names of the members of a top-level object to keep; the values of all
  // other members are checked as JSON and skipped without being built.
  std::span<const std::string_view> members;
  // The most values (scalars and containers, at any depth) built in all.
  size_t max_values = 0;
};

// As Parse, keeping only the named top-level members and failing with
// "json: too many values" beyond the value budget, so a line costs memory
// in proportion to what is kept, not to what was sent.
[[nodiscard]] Result<Value> ParseMembers(std::string_view text, ReadMode mode, const ReadLimits& limits);

}  // namespace qb::json
