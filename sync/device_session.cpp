/*
 * Reads in one vault query the settings, device keys and vault keys a cloud operation needs. It
 * then opens a client for the stored endpoint that signs with this device's secret key.
 */
#include "sync/device_session.h"

namespace qb::sync {

Result<StoredSession> StoredSession::Read(const core::Vault& vault) {
  return vault.Query([](const core::State& state, const core::VaultScope& scope) -> Result<StoredSession> {
    ASSIGN_OR_RETURN(SyncSettings settings, SyncSettings::FromConfig(state.config()));
    return StoredSession{
        .settings = std::move(settings),
        .device = DeviceKeys{state.device_id, state.device_public, state.device_secret},
        .vault = VaultKeys{std::string(scope.keys.vault_id), std::string(scope.root_public), scope.keys.vault_key,
                           scope.keys.epoch}};
  });
}

Result<DeviceSession> DeviceSession::Open(StoredSession stored) {
  ASSIGN_OR_RETURN(API api, API::NewAPI(stored.settings.endpoint));
  // The key is set before the session is returned, so its client signs as this device from the
  // first call.
  api.set_signing_key(stored.device.secret);
  return DeviceSession{std::move(stored), std::move(api)};
}

}  // namespace qb::sync
