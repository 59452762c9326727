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

// The account, sign-in and sync (account.cpp).
Outcome RequireAccount(Session& session, const Context& ctx, const Request& request);
Outcome Sync(Session& session, const Context& ctx, const Request& request);
Outcome Events(Session& session, const Context& ctx, const Request& request);
Outcome Devices(Session& session, const Context& ctx, const Request& request);
Outcome RenameDevice(Session& session, const Context& ctx, const Request& request);
Outcome Revoke(Session& session, const Context& ctx, const Request& request);
Outcome Disconnect(Session& session, const Context& ctx, const Request& request);
Outcome RequestAccountDeletion(Session& session, const Context& ctx, const Request& request);
Outcome RequestCode(Session& session, const Context& ctx, const Request& request);
Outcome Connect(Session& session, const Context& ctx, const Request& request);
Outcome AutoConnect(Session& session, const Context& ctx, const Request& request);
Outcome PasswordConnect(Session& session, const Context& ctx, const Request& request);
Outcome UnlockCloudVault(Session& session, const Context& ctx, const Request& request);
Outcome ImportRecovery(Session& session, const Context& ctx, const Request& request);
Outcome ValidateRecovery(Session& session, const Context& ctx, const Request& request);

}  // namespace qb::bridge::handlers
