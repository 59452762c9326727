#pragma once

#include <string_view>

#include "base/error.h"
#include "base/json/value.h"
#include "core/model/state.h"

namespace qb::core {

// The live record stored under `id` ("clip not found" when it is missing or
// deleted), read from its stored text. Callers hold the vault mutex.
[[nodiscard]] Result<json::Value> find(const State& state, std::string_view id);

}  // namespace qb::core
