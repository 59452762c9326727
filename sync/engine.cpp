/*
 * Wraps the sync components behind one mutex: each method except RequestCode takes mu_ and
 * forwards to one of directory_, cycle_, connection_, requester_ or approver_, so only one
 * sign-in, sync, device or pairing call runs on an engine at a time. BackgroundPass combines two
 * components: the sync cycle fills a settings object, the device directory reads with it, and the
 * settings are saved once at the end. RequestAccountDeletion and ApprovePairingQR check their
 * input before locking. ApprovePairingQR then calls ApprovePairing, which takes the lock.
 */
#include "sync/engine.h"

#include "sync/pairing_code.h"

namespace qb::sync {

// Each component is built over the same vault and gets the components listed before it: the cycle
// uses the directory, the connection uses the cycle and directory, and the requester uses the
// connection. status_ is shared by the cycle and the connection.
Engine::Engine(core::Vault& vault, EngineDeadlines deadlines)
    : vault_(vault),
      directory_(vault, deadlines.publish),
      cycle_(vault, deadlines, status_, directory_),
      connection_(vault, status_, cycle_, directory_),
      requester_(vault, connection_, directory_),
      approver_(vault) {}

json::Value Engine::PendingPairing() const {
  MutexLock lock(mu_);
  return requester_.Pending();
}

// The descriptor stored here is what deviceInfo returns. It is also what an approving device sees
// as device_info when it inspects this device's pairing request.
void Engine::SetDeviceInfo(const DeviceInfo& d) {
  MutexLock lock(mu_);
  directory_.SetDescriptor(d);
}

DeviceInfo Engine::deviceInfo() const {
  MutexLock lock(mu_);
  return directory_.descriptor();
}

// ---- Sign-in and vault connection --------------------------------------------

Result<json::Value> Engine::RequestCode(const Context& ctx, std::string_view endpoint, std::string_view email) {
  // Static and lock-free: it uses only the endpoint and email it is given and touches no engine
  // state.
  return AccountConnection::RequestCode(ctx, endpoint, email);
}

Engine::ConnectResult Engine::Connect(const Context& ctx, std::string_view endpoint, std::string_view email,
                                      std::string_view code, std::string_view pass, bool recovery) {
  MutexLock lock(mu_);
  ConnectResult result;
  // The connection writes any recovery secret it creates into result.recovery. A join with a
  // recovery secret leaves it empty.
  result.status = connection_.Connect(ctx, endpoint, email, code, pass, recovery, result.recovery);
  return result;
}

Result<json::Object> Engine::AutoConnect(const Context& ctx, std::string_view endpoint, std::string_view email,
                                         std::string_view code, std::string_view pass) {
  MutexLock lock(mu_);
  // AutoConnect and PasswordConnect share one connection path. This one passes an empty account
  // password, so only the code signs in.
  return connection_.AutoConnect(ctx, endpoint, email, code, "", pass);
}

Result<json::Object> Engine::PasswordConnect(const Context& ctx, std::string_view endpoint, std::string_view email,
                                             std::string_view code, std::string_view password,
                                             std::string_view pass) {
  MutexLock lock(mu_);
  return connection_.AutoConnect(ctx, endpoint, email, code, password, pass);
}

Result<json::Object> Engine::UnlockCloudVault(const Context& ctx, std::string_view password, std::string_view pass) {
  MutexLock lock(mu_);
  return connection_.UnlockCloudVault(ctx, password, pass);
}

Result<json::Object> Engine::ImportRecovery(const Context& ctx, std::string_view text, std::string_view pass) {
  MutexLock lock(mu_);
  return connection_.ImportRecovery(ctx, text, pass);
}

Result<json::Object> Engine::ValidateRecovery(std::string_view text) {
  MutexLock lock(mu_);
  return connection_.ValidateRecovery(text);
}

// ---- Sync cycle ----------------------------------------------------------------

qb::Status Engine::Sync(const Context& ctx) {
  MutexLock lock(mu_);
  return cycle_.Run(ctx);
}

// The cycle runs first and collects settings instead of saving them. The device directory is then
// read with those settings, even when the cycle failed. The settings are saved only if the cycle
// or the read put anything in them.
qb::Status Engine::BackgroundPass(const Context& ctx) {
  MutexLock lock(mu_);
  json::Object settings;
  const qb::Status synced = cycle_.Run(ctx, &settings);
  const Result<TrustedDevices> devices = directory_.Read(ctx, settings);
  if (!settings.empty()) {
    if (qb::Status saved = vault_.UpdateConfig(settings); !saved) {
      // The cycle's end is not stored: it failed, as when it saves alone.
      if (synced) status_.Set(kStatusFailed);
      return saved;
    }
  }
  // Errors are reported in order: a failed save, then a failed cycle, then a failed directory
  // read. A directory error is returned only when the cycle succeeded.
  if (!synced) return synced;
  if (!devices) return Fail(devices.error());
  return {};
}

qb::Status Engine::DownloadAssets(const Context& ctx, std::string_view id) {
  MutexLock lock(mu_);
  return cycle_.DownloadAssets(ctx, id);
}

Result<json::Array> Engine::Events(const Context& ctx) {
  MutexLock lock(mu_);
  return cycle_.Events(ctx);
}

// ---- Devices and account management -------------------------------------------

Result<std::vector<json::Value>> Engine::Devices(const Context& ctx) {
  MutexLock lock(mu_);
  return directory_.List(ctx);
}

qb::Status Engine::Revoke(const Context& ctx, std::string_view id, std::string_view pass) {
  MutexLock lock(mu_);
  return directory_.Revoke(ctx, id, pass);
}

Result<json::Value> Engine::RequestAccountDeletion(const Context& ctx, bool confirmed) {
  // An unconfirmed request is refused before locking, so it neither waits on a running sync nor
  // calls the connection.
  if (!confirmed) return Fail(kConfirmDeletion);
  MutexLock lock(mu_);
  return connection_.RequestAccountDeletion(ctx);
}

qb::Status Engine::Disconnect(const Context& ctx) {
  MutexLock lock(mu_);
  return connection_.Disconnect(ctx);
}

// ---- Pairing, new device ---------------------------------------------------------

Result<json::Object> Engine::RenewPairing(const Context& ctx) {
  MutexLock lock(mu_);
  return requester_.Renew(ctx);
}

Result<json::Object> Engine::CompletePairing(const Context& ctx, std::string_view pass) {
  MutexLock lock(mu_);
  return requester_.Complete(ctx, pass);
}

qb::Status Engine::CancelPairing(const Context& ctx) {
  MutexLock lock(mu_);
  return requester_.Cancel(ctx);
}

Result<std::string> Engine::ExportPendingSession(std::string_view device_key) {
  MutexLock lock(mu_);
  return requester_.Export(device_key);
}

qb::Status Engine::RestorePendingSession(std::string_view text, std::string_view device_key) {
  MutexLock lock(mu_);
  return requester_.Restore(text, device_key);
}

void Engine::ForgetPendingSession() {
  MutexLock lock(mu_);
  requester_.Forget();
}

// ---- Pairing, approving side -------------------------------------------------------

Result<PairRequest> Engine::InspectPairing(const Context& ctx, std::string_view code) {
  MutexLock lock(mu_);
  return approver_.Inspect(ctx, code);
}

qb::Status Engine::ApprovePairing(const Context& ctx, std::string_view code, std::string_view pass,
                                  std::string_view expected) {
  MutexLock lock(mu_);
  return approver_.Approve(ctx, code, pass, expected);
}

qb::Status Engine::ApprovePairingQR(const Context& ctx, std::string_view payload, std::string_view pass) {
  // A malformed QR payload fails here, before any lock. This method must not hold mu_, because
  // ApprovePairing takes it for the approval that uses the code and fingerprint from the payload.
  ASSIGN_OR_RETURN(PairingQR qr, parsePairingQR(payload));
  return ApprovePairing(ctx, qr.code, pass, qr.fingerprint);
}

Result<json::Value> Engine::PairingGrants(const Context& ctx) {
  MutexLock lock(mu_);
  return approver_.Grants(ctx);
}

qb::Status Engine::CancelGrant(const Context& ctx, std::string_view id) {
  MutexLock lock(mu_);
  return approver_.CancelGrant(ctx, id);
}

}  // namespace qb::sync
