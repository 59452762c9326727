/*
 * Implements loading of the service's state, the host's view, approval and revocation. Each
 * operation loads the persisted State through the backend and judges grants against the identity
 * binding the backend reports. It changes the grants and saves the whole state back. state() is
 * the shared entry point: it trims receipts to those of grants active under the binding, so every
 * save also drops stale receipts. Pending connections live only in pending_, and an entry is
 * erased only after its save succeeds, so a failed save leaves the request on file.
 */
#include "agent/service.h"

#include <set>

#include "agent/codes.h"
#include "agent/grant_rules.h"
#include "agent/limits.h"

namespace qb::agent {

Service Service::New(Backend& backend, Clock now) { return Service(backend, std::move(now)); }

Result<State> Service::state(std::optional<std::string_view> binding) {
  ASSIGN_OR_RETURN(State st, backend_->Load());
  // Dropping every receipt without a binding would let a retried write run
  // twice once the binding is back, so they are kept until it is known.
  if (!binding) return st;
  // The clock is read once, so every grant is judged against the same instant.
  const int64_t now = now_();
  std::set<std::string, std::less<>> active;
  for (const Grant& g : st.grants) {
    if (IsActive(g, *binding, now)) active.insert(g.id);
  }
  // Receipt keys are "<grant id>:<request id>". A key is dropped when the part before its first
  // colon names no active grant, or when it has no colon at all. For example, "g1:a" stays only
  // while g1 is active.
  std::erase_if(st.receipts, [&active](const auto& entry) {
    const std::string& key = entry.first;
    const size_t colon = key.find(':');
    return colon == std::string::npos ||
           !active.contains(std::string_view(key).substr(0, colon));
  });
  return st;
}

Result<agent::View> Service::View() {
  // A failing identity ends the view; unlike Revoke, View cannot go on without a binding.
  ASSIGN_OR_RETURN(const std::string binding, backend_->Identity());
  ASSIGN_OR_RETURN(State st, state(binding));
  const int64_t now = now_();
  agent::View view;
  view.audit = std::move(st.audit);
  for (Grant& g : st.grants) {
    if (g.binding != binding) continue;
    // Clearing these keeps the credential digest and the binding out of everything the host is
    // shown.
    g.hash.clear();
    g.binding.clear();
    view.grants.push_back(std::move(g));
  }
  // The erase is permanent: a pending connection of another binding is gone even if that binding
  // comes back later.
  std::erase_if(pending_, [&](const auto& entry) {
    const Pending& p = entry.second;
    return now >= p.expires || p.binding != binding;
  });
  for (const auto& [id, p] : pending_) view.pending.push_back(p);
  std::erase_if(deletions_, [&](const auto& entry) {
    const Deletion& d = entry.second;
    return now >= d.expires || d.binding != binding;
  });
  for (const auto& [id, d] : deletions_) {
    // Decided deletions are not shown, but they stay in deletions_ until they expire.
    if (d.status == kDeletionPending) view.deletions.push_back(d);
  }
  return view;
}

Status Service::Approve(const Context&, std::string_view id, bool write) {
  auto it = pending_.find(id);
  // An unknown id and a lapsed one get the same refusal.
  if (it == pending_.end() || now_() >= it->second.expires) return Fail(codes::kAuthorizationExpired);
  const Pending request = it->second;
  ASSIGN_OR_RETURN(std::string binding, backend_->Identity());
  // A sign-in change between filing and approval is refused before anything is loaded or saved.
  if (binding != request.binding) return Fail(codes::kIdentityChanged);
  ASSIGN_OR_RETURN(State st, state(binding));
  const int64_t now = now_();
  // The grant being approved is left out of the count, so re-approving its id never counts against
  // itself. With kMaxActiveGrants other active grants the approval fails; with one fewer it
  // succeeds.
  size_t others = 0;
  for (const Grant& g : st.grants) {
    if (g.id != id && IsActive(g, binding, now)) ++others;
  }
  if (others >= kMaxActiveGrants) return Fail(codes::kConnectionLimit);

  const Grant grant{.id = request.id,
                    .name = request.name,
                    .hash = request.hash,
                    .binding = binding,
                    .write = write,
                    .expires = now + kGrantLifetimeMillis,
                    .last_used = 0,
                    .revoked = false};
  bool replaced = false;
  // An existing grant with this id, such as an expired one being renewed, is overwritten in place,
  // so renewal keeps a single entry under the old id.
  for (Grant& g : st.grants) {
    if (g.id != grant.id) continue;
    g = grant;
    replaced = true;
  }
  if (!replaced) st.grants.push_back(grant);
  RETURN_IF_ERROR(backend_->Save(st));
  // Erased only after the save succeeds, so the request can be approved again after a failed save.
  pending_.erase(request.id);
  return {};
}

Status Service::Revoke(std::string_view id) {
  // A failing identity does not stop revocation: state() then keeps every receipt.
  const Result<std::string> binding = backend_->Identity();
  ASSIGN_OR_RETURN(State st, state(binding ? std::optional<std::string_view>(*binding) : std::nullopt));
  auto it = pending_.find(id);
  if (it != pending_.end()) {
    // A refused connection becomes a revoked grant, so its credential is
    // refused for the grant's lifetime instead of filing new requests.
    const Pending& p = it->second;
    st.grants.push_back(Grant{.id = p.id,
                              .name = p.name,
                              .hash = p.hash,
                              .binding = p.binding,
                              .write = false,
                              .expires = now_() + kGrantLifetimeMillis,
                              .last_used = 0,
                              .revoked = true});
  }
  // This also marks a grant just added from a pending entry. An unknown id changes nothing, but
  // the state is still saved.
  for (Grant& g : st.grants) {
    if (g.id == id) g.revoked = true;
  }
  RETURN_IF_ERROR(backend_->Save(st));
  if (it != pending_.end()) pending_.erase(it);
  return {};
}

}  // namespace qb::agent
