#pragma once

#include <string_view>

#include "base/error.h"

namespace qb::core {

// Accepts a relative path inside a folder clip that means the same on every
// system: non-empty, not rooted, and each "/"-separated segment neither
// empty, "." nor "..", free of the characters forbidden in file names
// (\ : * ? " < > | and control characters), not ending in "." or a space,
// and not a reserved device name ("unsafe relative path" otherwise).
// Thread contract: safe from any thread (the patterns are compiled once).
[[nodiscard]] Status validateRelative(std::string_view path);

}  // namespace qb::core
