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
    // The account, pairing and sync.
    {"sync", true, nullptr},
    {"connect", true, nullptr},
    {"disconnect", true, nullptr},
    {"autoConnect", true, nullptr},
    {"requestCode", true, nullptr},
    {"renewPairing", true, handlers::RenewPairing},
    {"cancelPairing", true, handlers::CancelPairing},
    {"importRecovery", true, nullptr},
    {"inspectPairing", true, handlers::InspectPairing},
    {"completePairing", true, handlers::CompletePairing},
    {"passwordConnect", true, nullptr},
    {"unlockCloudVault", true, nullptr},
    {"validateRecovery", true, nullptr},
    {"exportPendingSession", true, handlers::ExportPendingSession},
    {"forgetPendingSession", true, handlers::ForgetPendingSession},
    {"restorePendingSession", true, handlers::RestorePendingSession},
    // Approving a new device needs a ready account (handlers/pairing.cpp).
    {"approvePairing", false, handlers::ApprovePairing},
    {"approvePairingQR", false, handlers::ApprovePairingQR},
    {"pairingGrants", false, handlers::PairingGrants},
    {"cancelGrant", false, handlers::CancelGrant},
};

}  // namespace

const Action* FindAction(std::string_view name) {
  for (const Action& action : kActions) {
    if (action.name == name) return &action;
  }
  return nullptr;
}

}  // namespace qb::bridge
