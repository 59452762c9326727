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

}  // namespace qb::bridge::handlers
