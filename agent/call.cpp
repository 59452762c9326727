#include "agent/codes.h"
#include "agent/digest.h"
#include "agent/grant_rules.h"
#include "agent/limits.h"
#include "agent/members.h"
#include "agent/service.h"
#include "agent/tools.h"

namespace qb::agent {
namespace {

// Receipts whose key starts with `prefix`; the map is sorted, so they are
// one contiguous range.
size_t CountWithPrefix(const Receipts& receipts, std::string_view prefix) {
  size_t count = 0;
  for (auto it = receipts.lower_bound(prefix);
       it != receipts.end() && std::string_view(it->first).starts_with(prefix); ++it) {
    ++count;
  }
  return count;
}

}  // namespace

Result<json::Value> Service::Call(const Context& ctx, std::string_view credential,
                                  std::string_view name, std::string_view tool_name,
                                  const json::Value& args) {
  const Tool* found = FindAgentTool(tool_name);
  if (found == nullptr) return Fail(codes::kUnknownTool);
  const Tool& tool = *found;
  const bool write = tool.access == ToolAccess::kWrite;
  // The binding costs a read of the vault and a digest; nothing in the call
  // changes it.
  ASSIGN_OR_RETURN(const std::string binding, backend_->Identity());
  ASSIGN_OR_RETURN(Authorized auth, authorize(ctx, binding, credential, name));
  State& st = auth.state;
  Grant& grant = st.grants[auth.grant];

  if (now_() >= grant.expires) return Fail(codes::kIdentityOrAuthorizationExpired);
  if (write && !grant.write) return Fail(codes::kWritePermissionDenied);
  if (ctx.Done()) return Fail(codes::kRequestCancelled);

  std::optional<WriteCheck> receipt;
  if (write) {
    ASSIGN_OR_RETURN(WriteCheck check, checkWrite(st, grant, tool, args));
    if (check.replay) return std::move(*check.replay);
    // The receipt is on disk before the write runs, so a retry after a
    // crash finds it instead of writing twice.
    st.receipts[check.key] = Receipt{.digest = check.digest, .complete = false, .result = nullptr};
    RETURN_IF_ERROR(backend_->Save(st));
    receipt = std::move(check);
  }

  Result<json::Value> outcome = execute(ctx, tool, args, grant);

  const int64_t now = now_();
  grant.last_used = now;
  AppendAudit(st, Audit{.time = now,
                        .grant = grant.id,
                        .tool = std::string(tool.name),
                        .status = outcome ? kAuditOk : kAuditError,
                        .count = AuditCount(outcome)});
  // After a failed write the receipt stays incomplete: whether the write
  // happened is unknown, so the request id must not be used again.
  if (receipt && outcome) {
    st.receipts[receipt->key] = Receipt{.digest = receipt->digest, .complete = true, .result = *outcome};
  }
  if (!backend_->Save(st)) return Fail(codes::kCheckpointFailed);
  return outcome;
}

Result<Service::WriteCheck> Service::checkWrite(const State& st, const Grant& grant,
                                                const Tool& tool, const json::Value& args) {
  const std::string request_id = TextMember(args, "requestId");
  if (request_id.empty() || request_id.size() > kMaxRequestIdBytes) {
    return Fail(codes::kRequestIdRequired);
  }
  WriteCheck check;
  check.key = grant.id + ":" + request_id;
  ASSIGN_OR_RETURN(check.digest, digest(json::Object{{"tool", std::string(tool.name)}, {"args", args}}));

  auto it = st.receipts.find(check.key);
  if (it != st.receipts.end()) {
    const Receipt& r = it->second;
    if (r.digest != check.digest) return Fail(codes::kRequestIdConflict);
    if (!r.complete) return Fail(codes::kOutcomeUnknown);
    check.replay = r.result;
    return check;
  }
  if (CountWithPrefix(st.receipts, grant.id + ":") >= kMaxReceiptsPerGrant ||
      st.receipts.size() >= kMaxReceipts) {
    return Fail(codes::kIdempotencyCapacity);
  }
  return check;
}

Result<json::Value> Service::execute(const Context& ctx, const Tool& tool,
                                     const json::Value& args, const Grant& grant) {
  switch (tool.id) {
    case ToolId::kConnect:
      return json::Object{{"authorized", true},
                          {"read", true},
                          {"write", grant.write},
                          {"expires", grant.expires}};
    case ToolId::kRequestDelete:
      return requestDelete(ctx, args, grant);
    case ToolId::kDeletionStatus:
      return deletionStatus(args, grant);
    default:
      return backend_->Execute(ctx, tool, args);
  }
}

}  // namespace qb::agent
