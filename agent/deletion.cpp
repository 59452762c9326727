/*
 * Runs clip deletion in two steps. requestDelete fetches each named record, keeps it as a snapshot
 * and files a pending Deletion under a random id; DecideDelete, given the user's answer, either
 * denies it or calls executeDeletion. Execution rechecks the backend identity, the grant and the
 * deadline, compares every snapshot with the current record, deletes the records one by one, and
 * records the outcome in the request's status and an audit entry.
 */
#include <set>

#include "agent/codes.h"
#include "agent/digest.h"
#include "agent/grant_rules.h"
#include "agent/limits.h"
#include "agent/members.h"
#include "agent/random_id.h"
#include "agent/service.h"
#include "agent/tools.h"

namespace qb::agent {
namespace {

inline constexpr char kDeleteConfirmedTool[] = "delete_confirmed";
inline constexpr char kAwaitingConfirmation[] = "pending_user_confirmation";
inline constexpr char kStatusExpired[] = "expired";

json::Value IdArgs(const json::Value& id) { return json::Object{{"id", id}}; }

// A grant that may still carry out the request's deletions.
bool QualifiesForDeletion(const Grant& g, std::string_view binding, int64_t now) {
  return g.write && IsActive(g, binding, now);
}

// The record's current agent view still matches the one the user confirmed.
bool Unchanged(Backend& backend, const Context& ctx, const json::Value& stored) {
  const json::Value* id = Member(stored, "id");
  if (id == nullptr) return false;
  Result<json::Value> fresh = backend.Execute(ctx, ToolOf(ToolId::kGetClip), IdArgs(*id));
  if (!fresh) return false;
  // Equal digests of the snapshot and a fresh fetch mean unchanged; a failed fetch or a failed
  // digest also counts as changed.
  Result<std::string> before = digest(stored);
  Result<std::string> now = digest(*fresh);
  return before && now && *before == *now;
}

}  // namespace

Result<json::Value> Service::requestDelete(const Context& ctx, const json::Value& args,
                                           const Grant& grant) {
  const json::Value* ids = Member(args, "ids");
  if (ids == nullptr || !ids->is_array() || ids->as_array().empty() ||
      ids->as_array().size() > kMaxDeletionIds) {
    return Fail(codes::kProvideIds);
  }
  const int64_t now = now_();
  if (deletions_.size() >= kMaxDeletions) {
    // Expired entries of any status are swept only when the table is full; if none has expired,
    // the request is refused and the table keeps its size.
    std::erase_if(deletions_, [now](const auto& entry) { return now >= entry.second.expires; });
    if (deletions_.size() >= kMaxDeletions) return Fail(codes::kTooManyDeletions);
  }
  std::vector<json::Value> records;
  std::set<std::string, std::less<>> seen;
  for (const json::Value& entry : ids->as_array()) {
    // A repeated id is rejected rather than merged, failing the whole request.
    if (!entry.is_string() || entry.as_string().empty() || !seen.insert(entry.as_string()).second) {
      return Fail(codes::kInvalidRecordId);
    }
    // A record that cannot be fetched fails the request with the backend's error, so nothing is
    // filed when any id is bad.
    ASSIGN_OR_RETURN(json::Value record, backend_->Execute(ctx, ToolOf(ToolId::kGetClip), IdArgs(entry)));
    if (!IsJSONObject(record)) return Fail(codes::kInvalidRecord);
    records.push_back(std::move(record));
  }
  ASSIGN_OR_RETURN(std::string id, randomID());
  deletions_[id] = Deletion{.id = id,
                            .grant_id = grant.id,
                            .name = grant.name,
                            .expires = now_() + kDeletionLifetimeMillis,
                            .records = std::move(records),
                            .status = kDeletionPending,
                            .binding = grant.binding};
  return json::Object{{"id", id}, {"status", kAwaitingConfirmation}};
}

Result<json::Value> Service::deletionStatus(const json::Value& args, const Grant& grant) {
  const std::string id = TextMember(args, "id");
  auto it = deletions_.find(id);
  // A request of another grant or binding gives the same error as an unknown id.
  if (it == deletions_.end() || it->second.grant_id != grant.id ||
      it->second.binding != grant.binding) {
    return Fail(codes::kDeletionUnavailable);
  }
  const Deletion& d = it->second;
  // A pending request past its deadline reads as expired, while its stored status stays pending
  // until swept.
  const bool lapsed = d.status == kDeletionPending && now_() >= d.expires;
  return json::Object{{"id", id}, {"status", lapsed ? std::string(kStatusExpired) : d.status}};
}

Status Service::DecideDelete(const Context& ctx, std::string_view id, bool approve) {
  auto it = deletions_.find(id);
  // Only a pending request within its deadline can be decided, so a second answer, even after a
  // denial, fails as expired.
  if (it == deletions_.end() || it->second.status != kDeletionPending ||
      now_() >= it->second.expires) {
    return Fail(codes::kConfirmationExpired);
  }
  Deletion& request = it->second;
  if (!approve) {
    request.status = kDeletionDenied;
    return {};
  }
  return executeDeletion(ctx, request);
}

Status Service::executeDeletion(const Context& ctx, Deletion& request) {
  ASSIGN_OR_RETURN(std::string binding, backend_->Identity());
  if (binding != request.binding) return Fail(codes::kIdentityChanged);
  ASSIGN_OR_RETURN(State st, state(binding));
  const int64_t now = now_();
  const Grant* grant = nullptr;
  for (const Grant& g : st.grants) {
    // The grant comes from the freshly loaded state, so a revocation or a renewal without write
    // consent since filing is seen.
    if (g.id == request.grant_id && QualifiesForDeletion(g, binding, now)) grant = &g;
  }
  if (grant == nullptr) return Fail(codes::kExpiredOrRevoked);
  RETURN_IF_ERROR(checkDeletion(ctx, request, *grant));

  // All records are compared before any is deleted, so one edited record stops the request with
  // nothing removed.
  for (const json::Value& record : request.records) {
    if (!Unchanged(*backend_, ctx, record)) {
      request.status = kDeletionChanged;
      return Fail(codes::kRecordChanged);
    }
  }

  request.status = kDeletionExecuting;
  int64_t deleted = 0;
  Status run;
  for (const json::Value& record : request.records) {
    // Rechecked before each delete, so a binding change, a passed deadline or an error from the
    // context between deletes stops the run.
    run = checkDeletion(ctx, request, *grant);
    if (!run) break;
    // Every record passed Unchanged above, so it has an id.
    if (!backend_->Execute(ctx, ToolOf(ToolId::kDeleteClip), IdArgs(*Member(record, "id")))) {
      run = Fail(codes::kDeleteFailed);
      break;
    }
    ++deleted;
  }
  // A run that stopped part-way is over, not still executing: some records
  // may be gone, which both the status and the audit log must say.
  request.status = run ? kDeletionCompleted : kDeletionPartialOrFailed;
  AppendAudit(st, Audit{.time = now_(),
                        .grant = request.grant_id,
                        .tool = kDeleteConfirmedTool,
                        .status = run ? kAuditOk : kAuditError,
                        .count = deleted});
  // Saved even after a failed run so the audit entry is kept; the run's error wins over a save
  // error.
  Status saved = backend_->Save(st);
  if (!run) return run;
  return saved;
}

Status Service::checkDeletion(const Context& ctx, const Deletion& request, const Grant& grant) {
  Result<std::string> binding = backend_->Identity();
  if (!binding || *binding != request.binding) return Fail(codes::kIdentityChanged);
  const int64_t now = now_();
  if (now >= request.expires) return Fail(codes::kConfirmationExpired);
  if (!QualifiesForDeletion(grant, *binding, now)) return Fail(codes::kExpiredOrRevoked);
  return ctx.Err();
}

}  // namespace qb::agent
