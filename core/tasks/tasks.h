#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json/value.h"
#include "core/vault/vault.h"

namespace qb::core {

// Task clips that gather existing clips as a checklist, and content handed
// over by other applications. Each change is one mutate; every failure
// leaves the vault as it was.
// Thread contract: these functions take the vault's mutex only through its
// mutate and MutateAdding; they may be called from any thread.

// A task clip listing existing clips; a copy of the record.
[[nodiscard]] Result<json::Value> CreateContinuation(Vault& vault, std::string_view title,
                                                     const std::vector<std::string>& ids);
// "pending" or "completed".
[[nodiscard]] Status SetContinuationState(Vault& vault, std::string_view id, std::string_view state);

// Stores shared text (no name) or a named file once per packet id;
// {"clipId", "imported"}.
[[nodiscard]] Result<json::Value> ImportShared(Vault& vault, std::string_view packet_id, std::string_view text,
                                               std::string_view data, std::string_view name);

}  // namespace qb::core
