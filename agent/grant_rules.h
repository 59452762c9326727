#pragma once

#include <cstdint>
#include <string_view>

#include "agent/records.h"
#include "base/error.h"
#include "base/json/value.h"

// Rules over the persisted state shared by the service's operations.
namespace qb::agent {

// Not revoked, of the current identity binding and not yet expired.
[[nodiscard]] bool IsActive(const Grant& g, std::string_view binding, int64_t now);

// Appends an entry and keeps only the newest kMaxAudit.
void AppendAudit(State& state, Audit entry);

// What an audit entry counts for a call's outcome: 0 for an error, the
// length of the result's "records" list when it has one, else 1.
[[nodiscard]] int64_t AuditCount(const Result<json::Value>& outcome);

}  // namespace qb::agent
