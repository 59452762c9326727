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
