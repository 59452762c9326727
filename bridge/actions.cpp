#include "bridge/actions.h"

#include "bridge/handlers/handlers.h"

namespace qb::bridge {
namespace {

// Every action by subject. Actions without a handler pass the gate as
// their entry says and are then answered as unsupported.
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
    {"renewPairing", true, nullptr},
    {"cancelPairing", true, nullptr},
    {"importRecovery", true, handlers::ImportRecovery},
    {"inspectPairing", true, nullptr},
    {"completePairing", true, nullptr},
    {"passwordConnect", true, handlers::PasswordConnect},
    {"unlockCloudVault", true, handlers::UnlockCloudVault},
    {"validateRecovery", true, handlers::ValidateRecovery},
    {"exportPendingSession", true, nullptr},
    {"forgetPendingSession", true, nullptr},
    {"restorePendingSession", true, nullptr},
};

}  // namespace

const Action* FindAction(std::string_view name) {
  for (const Action& action : kActions) {
    if (action.name == name) return &action;
  }
  return nullptr;
}

}  // namespace qb::bridge
