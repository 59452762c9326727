#pragma once

#include "bridge/actions.h"

// The handlers of the action table, one file per subject.
namespace qb::bridge::handlers {

// The vault and its library (library.cpp).
Outcome ReportStatus(Session& session, const Context& ctx, const Request& request);
Outcome LockVault(Session& session, const Context& ctx, const Request& request);
Outcome UnlockVault(Session& session, const Context& ctx, const Request& request);
// Vaults are made by the cloud account, never by a request.
Outcome CreateThroughAccount(Session& session, const Context& ctx, const Request& request);

// Pairing and the sign-in in progress (pairing.cpp).
Outcome RenewPairing(Session& session, const Context& ctx, const Request& request);
Outcome CompletePairing(Session& session, const Context& ctx, const Request& request);
Outcome CancelPairing(Session& session, const Context& ctx, const Request& request);
Outcome InspectPairing(Session& session, const Context& ctx, const Request& request);
Outcome ApprovePairing(Session& session, const Context& ctx, const Request& request);
Outcome ApprovePairingQR(Session& session, const Context& ctx, const Request& request);
Outcome PairingGrants(Session& session, const Context& ctx, const Request& request);
Outcome CancelGrant(Session& session, const Context& ctx, const Request& request);
Outcome ExportPendingSession(Session& session, const Context& ctx, const Request& request);
Outcome RestorePendingSession(Session& session, const Context& ctx, const Request& request);
Outcome ForgetPendingSession(Session& session, const Context& ctx, const Request& request);

}  // namespace qb::bridge::handlers
