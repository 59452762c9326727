#pragma once

#include <string_view>

#include "base/error.h"
#include "base/json/value.h"

namespace qb::agent::mcp {

// Checks a tool call's arguments against the tool's input schema in the
// catalogue, so malformed calls are turned away before they reach the core.
// `args` is an object or null (no arguments). Minimums and array bounds are
// left to the core. Fails with one of the argument codes of codes.h.
[[nodiscard]] Status validate(std::string_view tool, const json::Value& args);

}  // namespace qb::agent::mcp
