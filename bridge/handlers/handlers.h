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
Outcome ExportRecovery(Session& session, const Context& ctx, const Request& request);

// Settings (settings.cpp).
Outcome Configure(Session& session, const Context& ctx, const Request& request);

// Clips, groups and tasks (clips.cpp).
Outcome ListClips(Session& session, const Context& ctx, const Request& request);
Outcome AddText(Session& session, const Context& ctx, const Request& request);
Outcome ToggleFavourite(Session& session, const Context& ctx, const Request& request);
Outcome AddFavourite(Session& session, const Context& ctx, const Request& request);
// Creates a group (no clip named) or moves a clip into one.
Outcome Group(Session& session, const Context& ctx, const Request& request);
Outcome DeleteClip(Session& session, const Context& ctx, const Request& request);
Outcome SetRecognisedText(Session& session, const Context& ctx, const Request& request);
Outcome CreateContinuation(Session& session, const Context& ctx, const Request& request);
Outcome SetContinuationState(Session& session, const Context& ctx, const Request& request);

// Imports (imports.cpp).
Outcome ImportFile(Session& session, const Context& ctx, const Request& request);
Outcome ImportFolder(Session& session, const Context& ctx, const Request& request);
Outcome ImportBytes(Session& session, const Context& ctx, const Request& request);
Outcome ImportShared(Session& session, const Context& ctx, const Request& request);

// Content out of the library: exports, previews, thumbnails (content.cpp).
// "export" and the previews fetch missing chunks; "exportLocal" and
// "thumbnail" never reach the network.
Outcome Export(Session& session, const Context& ctx, const Request& request);
Outcome ExportLocal(Session& session, const Context& ctx, const Request& request);
Outcome ClearUnused(Session& session, const Context& ctx, const Request& request);
Outcome PreviewClip(Session& session, const Context& ctx, const Request& request);
Outcome DocumentPreview(Session& session, const Context& ctx, const Request& request);
Outcome LocalThumbnail(Session& session, const Context& ctx, const Request& request);
Outcome ImageThumbnail(Session& session, const Context& ctx, const Request& request);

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

// The agent panel (agent.cpp). Any other action whose name begins with
// "agent" is the panel's too, and is refused as unknown.
Outcome AgentConnections(Session& session, const Context& ctx, const Request& request);
Outcome AgentApprove(Session& session, const Context& ctx, const Request& request);
Outcome AgentRevoke(Session& session, const Context& ctx, const Request& request);
Outcome AgentDecideDelete(Session& session, const Context& ctx, const Request& request);
Outcome UnknownAgentAction(Session& session, const Context& ctx, const Request& request);

}  // namespace qb::bridge::handlers
