// Web sessions: a browser signs in like a device but never enrols, so it
// has no key to prove requests with. Once one of the account's devices has
// approved its "web" pairing request, the login session that started the
// request may read the account's vault record, device list, operation log
// and chunks, and nothing else, until the grant ends: withdrawn with
// "/pairing/cancel", past its lifetime (the request's "expires", set at
// approval), or with the session itself (sign-out everywhere ends it).
#include "cloud/messages.h"
#include "cloud/service.h"

namespace qb::cloud {

Result<bool> Service::AdmitWebSession(const Call& call, protocol::WebSession web) {
  // Ended grants are found too, until the clean-up drops them a day after
  // their end, so that the browser learns why it was refused.
  ASSIGN_OR_RETURN(auto requests, call.tx.PairingsOfSession(call.session.account_id, call.session.token_digest));
  for (const PairingRequest& p : requests) {
    if (p.kind != "web" || p.approved_at == 0) continue;
    if (p.status != "approved") return Fail(Refuse(403, codes::kGrantWithdrawn));
    if (p.expires <= call.now) return Fail(Refuse(401, codes::kLoginRequired));
    if (web != protocol::WebSession::kAllowed) return Fail(Refuse(403, codes::kForbidden));
    return true;
  }
  return false;
}

}  // namespace qb::cloud
