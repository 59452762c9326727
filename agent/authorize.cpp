/*
 * Decides whether a credential, presented under a client name, may act for the given identity
 * binding. It loads state for the binding, checks the inputs and digests the credential. It then
 * scans the grants from newest to oldest. A live grant authorizes at once, while a live revoked
 * grant refuses. If no live grant is found, a pending request is filed under a fresh id, or under
 * the id of a matching expired grant. That request is not duplicated, and its count is capped. The
 * caller is then told that authorization is required.
 */
#include <algorithm>
#include <optional>

#include "agent/codes.h"
#include "agent/digest.h"
#include "agent/limits.h"
#include "agent/random_id.h"
#include "agent/service.h"
#include "base/encoding.h"

namespace qb::agent {
namespace {

// The explicit length of 3 keeps the NUL byte in the set of refused bytes; a view built from the
// bare literal would stop before it.
bool ValidName(std::string_view name) {
  return !name.empty() && name.size() <= kMaxNameBytes &&
         name.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

}  // namespace

Result<Service::Authorized> Service::authorize(const Context&, std::string_view binding,
                                               std::string_view credential, std::string_view name) {
  ASSIGN_OR_RETURN(State st, state(binding));
  if (!IsLowerHex(credential, kCredentialLength) || !ValidName(name)) {
    return Fail(codes::kInvalidConnection);
  }
  const std::string hash = CredentialDigest(credential);
  const int64_t now = now_();

  // The newest grant of this credential decides; an expired one is renewed
  // under its own id, so approving the renewal replaces it.
  std::optional<std::string> renewal_id;
  // `i-- > 0` visits indices size-1 down to 0 without the unsigned index wrapping past zero.
  for (size_t i = st.grants.size(); i-- > 0;) {
    const Grant& g = st.grants[i];
    if (!SameDigest(g.hash, hash) || g.binding != binding) continue;
    const bool expired = now >= g.expires;
    if (g.revoked) {
      if (!expired) return Fail(codes::kExpiredOrRevoked);
      continue;
    }
    // The state moves into the result together with the grant's index, so the caller can update
    // that grant and save the state.
    if (!expired) return Authorized{std::move(st), i};
    renewal_id = g.id;
  }

  const bool already_asked = std::ranges::any_of(pending_, [&](const auto& entry) {
    const Pending& p = entry.second;
    return SameDigest(p.hash, hash) && p.binding == binding && now < p.expires;
  });
  // A live request for the same credential and binding already exists, so the caller gets the same
  // answer and no second entry is made.
  if (already_asked) return Fail(codes::kAuthorizationRequired);

  if (pending_.size() >= kMaxPending) {
    // Expired requests are purged only when the map is full.
    std::erase_if(pending_, [now](const auto& entry) { return now >= entry.second.expires; });
    if (pending_.size() >= kMaxPending) return Fail(codes::kTooManyPending);
  }
  std::string id;
  if (renewal_id) {
    id = std::move(*renewal_id);
  } else {
    ASSIGN_OR_RETURN(id, randomID());
  }
  pending_[id] = Pending{.id = id,
                         .name = std::string(name),
                         .expires = now + kPendingLifetimeMillis,
                         .hash = hash,
                         .binding = std::string(binding)};
  // Even after a request is filed the call fails; the agent must retry once the request has been
  // approved.
  return Fail(codes::kAuthorizationRequired);
}

}  // namespace qb::agent
