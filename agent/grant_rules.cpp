/*
 * Small rules over the persisted state: whether a grant is live, trimming the audit log, and how
 * much a call's outcome counts.
 */
#include "agent/grant_rules.h"

#include "agent/limits.h"
#include "agent/members.h"

namespace qb::agent {

bool IsActive(const Grant& g, std::string_view binding, int64_t now) {
  // expires is exclusive: a grant with expires 1000 is active at now 999 but not at 1000.
  return !g.revoked && g.binding == binding && now < g.expires;
}

void AppendAudit(State& state, Audit entry) {
  state.audit.push_back(std::move(entry));
  if (state.audit.size() > kMaxAudit) {
    const auto excess = static_cast<std::ptrdiff_t>(state.audit.size() - kMaxAudit);
    state.audit.erase(state.audit.begin(), state.audit.begin() + excess);
  }
}

int64_t AuditCount(const Result<json::Value>& outcome) {
  if (!outcome) return 0;
  const json::Value* records = Member(*outcome, "records");
  if (records != nullptr && records->is_array()) {
    return static_cast<int64_t>(records->as_array().size());
  }
  return 1;
}

}  // namespace qb::agent
