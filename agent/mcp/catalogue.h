#pragma once

#include <string_view>

#include "base/json/value.h"

namespace qb::agent::mcp {

// The tool catalogue offered to agents: a list of objects with "name",
// "description", "inputSchema" and "annotations", in catalogue order. Built
// once; the reference stays valid for the life of the process.
// Thread contract: safe for concurrent use (immutable after the first call).
[[nodiscard]] const json::Value& Tools();

// The catalogue entry named `name`, or nullptr.
[[nodiscard]] const json::Value* FindTool(std::string_view name);

}  // namespace qb::agent::mcp
