/*
 * Maps protocol action names to handlers through one constant table. Each entry records whether
 * the action is served before the cloud account is ready and whether a success wakes the
 * background loop, which defaults to false. FindAction looks for an exact name in the table. A
 * name not in the table but starting with "agent" resolves to one shared fallback entry whose
 * handler gives the agent panel's refusal; any other name yields nullptr. The table and the
 * fallback have static storage, so the returned pointers stay valid for the life of the program.
 */
#include "bridge/actions.h"

#include "bridge/handlers/handlers.h"

namespace qb::bridge {
namespace {

// Every action by subject.
constexpr Action kActions[] = {
    // The vault and its library (handlers/library.cpp).
    {"status", true, handlers::ReportStatus},
    {"lock", true, handlers::LockVault},
    {"unlock", true, handlers::UnlockVault, true},
    {"create", false, handlers::CreateThroughAccount},
    {"createAuto", false, handlers::CreateThroughAccount},
    {"exportRecovery", false, handlers::ExportRecovery},
    {"config", false, handlers::Configure},
    // Clips, groups and tasks (handlers/clips.cpp).
    {"list", false, handlers::ListClips},
    {"addText", false, handlers::AddText, true},
    {"favourite", false, handlers::ToggleFavourite, true},
    {"favouriteAdd", false, handlers::AddFavourite, true},
    {"group", false, handlers::Group, true},
    {"delete", false, handlers::DeleteClip, true},
    {"setOCR", false, handlers::SetRecognisedText, true},
    {"createContinuation", false, handlers::CreateContinuation, true},
    {"continuationState", false, handlers::SetContinuationState, true},
    // Imports (handlers/imports.cpp).
    {"importFile", false, handlers::ImportFile, true},
    {"importFolder", false, handlers::ImportFolder, true},
    {"importBytes", false, handlers::ImportBytes, true},
    {"importShared", false, handlers::ImportShared, true},
    // Content out of the library (handlers/content.cpp).
    {"export", false, handlers::Export},
    {"exportLocal", false, handlers::ExportLocal},
    {"clearUnused", false, handlers::ClearUnused},
    {"preview", false, handlers::PreviewClip},
    {"documentPreview", false, handlers::DocumentPreview},
    {"thumbnail", false, handlers::LocalThumbnail},
    {"imageThumbnail", false, handlers::ImageThumbnail},
    // The account, pairing and sync (handlers/account.cpp).
    {"requireAccount", true, handlers::RequireAccount},
    {"events", false, handlers::Events},
    {"devices", false, handlers::Devices},
    {"renameDevice", false, handlers::RenameDevice, true},
    {"revoke", false, handlers::Revoke},
    {"requestAccountDeletion", false, handlers::RequestAccountDeletion},
    {"sync", true, handlers::Sync},
    {"connect", true, handlers::Connect},
    {"disconnect", true, handlers::Disconnect},
    {"autoConnect", true, handlers::AutoConnect},
    {"requestCode", true, handlers::RequestCode},
    {"renewPairing", true, handlers::RenewPairing},
    {"cancelPairing", true, handlers::CancelPairing},
    {"importRecovery", true, handlers::ImportRecovery},
    {"inspectPairing", true, handlers::InspectPairing},
    {"completePairing", true, handlers::CompletePairing},
    {"passwordConnect", true, handlers::PasswordConnect},
    {"unlockCloudVault", true, handlers::UnlockCloudVault},
    {"validateRecovery", true, handlers::ValidateRecovery},
    {"exportPendingSession", true, handlers::ExportPendingSession},
    {"forgetPendingSession", true, handlers::ForgetPendingSession},
    {"restorePendingSession", true, handlers::RestorePendingSession},
    // Approving a new device needs a ready account (handlers/pairing.cpp).
    {"approvePairing", false, handlers::ApprovePairing},
    {"approvePairingQR", false, handlers::ApprovePairingQR},
    {"pairingGrants", false, handlers::PairingGrants},
    {"cancelGrant", false, handlers::CancelGrant},
    // The agent panel (handlers/agent.cpp): it needs the identity binding
    // of a signed-in library, which its handlers check themselves.
    {"agentConnections", true, handlers::AgentConnections},
    {"agentApprove", true, handlers::AgentApprove},
    {"agentRevoke", true, handlers::AgentRevoke},
    {"agentDecideDelete", true, handlers::AgentDecideDelete},
};

// Every other name in the agent panel's prefix.
constexpr std::string_view kAgentPrefix = "agent";
// Its name field is the bare prefix, not the name that was asked for. It is served before the
// account is ready and never wakes the loop.
constexpr Action kUnknownAgentAction = {kAgentPrefix, true, handlers::UnknownAgentAction};

}  // namespace

// Exact matches are checked before the prefix, so listed names such as "agentApprove" reach their
// own handlers, while "agent" alone or "agentFoo" reach the fallback.
const Action* FindAction(std::string_view name) {
  for (const Action& action : kActions) {
    if (action.name == name) return &action;
  }
  // The match is case-sensitive and anchored at the start: "Agent" or "myagent" fall through to
  // nullptr.
  if (name.starts_with(kAgentPrefix)) return &kUnknownAgentAction;
  // The empty name also lands here, since it does not start with the prefix.
  return nullptr;
}

}  // namespace qb::bridge
