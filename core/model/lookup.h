#pragma once

#include <string_view>

#include "base/error.h"
#include "base/json/value.h"
#include "core/model/state.h"

namespace qb::core {

// The live record stored under `id` ("clip not found" when it is missing or
// deleted). Callers hold the vault mutex; the pointer lives until the next
// change of the clips map.
[[nodiscard]] Result<const json::Value*> find(const State& state, std::string_view id);

}  // namespace qb::core
