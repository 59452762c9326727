#pragma once

#include <cstdint>
#include <string_view>

#include "base/error.h"
#include "base/json/value.h"
#include "core/vault/vault.h"

// What agents may see of the library, and how their arguments are read.
namespace qb::bridge {

// The agent view of a stored clip record: its "revision" (digest of the
// whole record, so any change shows) and only the members agents may see.
[[nodiscard]] Result<json::Value> AgentRecord(const json::Value& record);
// The same view made from a record's stored canonical text
// (core::ListTextRange) without reading the members agents do not see.
[[nodiscard]] Result<json::Value> AgentRecordOfText(std::string_view record);

// The live record with this id ("record_not_found" for missing and deleted
// ones).
[[nodiscard]] Result<json::Value> visible(const core::Vault& vault, std::string_view id);

// A whole, non-negative number argument of at most `max`: `fallback` when
// absent; a number or a decimal number text; "invalid_<key>" otherwise.
[[nodiscard]] Result<int64_t> agentInt(const json::Value& args, std::string_view key, int64_t fallback,
                                       int64_t max);

// Errors that carry a local path become "local_library_operation_failed",
// so no path reaches an agent; others pass unchanged.
[[nodiscard]] Error agentSafeError(Error err);

}  // namespace qb::bridge
