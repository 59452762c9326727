#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/json/value.h"
#include "base/mutex.h"
#include "core/vault/vault.h"
#include "sync/account_connection.h"
#include "sync/device_directory.h"
#include "sync/device_info.h"
#include "sync/engine_deadlines.h"
#include "sync/messages.h"
#include "sync/pairing_approver.h"
#include "sync/pairing_requester.h"
#include "sync/settings.h"
#include "sync/status_board.h"
#include "sync/sync_cycle.h"
#include "sync/wire.h"

namespace qb::sync {

// The sync engine over one vault (not owned): the one entry of the host to
// the cloud. It owns the lock every cloud operation holds and the status;
// the work is done by one part per concern: the account connection
// (sign-in, connecting, signing out), the sync cycle, the device directory,
// and the two sides of pairing. Each operation reads the session it needs
// from the vault's settings; only this device's descriptor, the status, the
// time of the last successful sync and the sign-in in progress live in
// memory.
// Thread contract: safe for concurrent use. Every public cloud operation
// holds mu_ for its whole run (taken before the vault's lock); the status
// has a lock of its own that is never held across a call, so the status
// report never waits for a cloud operation.
class Engine {
 public:
  // Descriptor of this machine, status "等待云端同步", no successful sync.
  explicit Engine(core::Vault& vault, EngineDeadlines deadlines = {});

  std::string StatusText() const { return status_.Text(); }
  // Unix milliseconds of the end of the last complete sync; 0 before one.
  int64_t LastSuccess() const { return status_.LastSuccess(); }
  // The sign-in in progress and its pairing request ("id", "code",
  // "expires", "fingerprint", "qrCode", "email", "deviceInfo", "created"),
  // or null without one.
  json::Value PendingPairing() const EXCLUDES(mu_);

  // Stores the normalised descriptor.
  void SetDeviceInfo(const DeviceInfo& d) EXCLUDES(mu_);
  DeviceInfo deviceInfo() const EXCLUDES(mu_);

  // ---- Sign-in and vault connection --------------------------------------
  // Result maps are the objects handed to the host ({"state": ...} and so on).

  // Asks the service to send a sign-in code; its answer as it is. Takes no lock.
  [[nodiscard]] static Result<json::Value> RequestCode(const Context& ctx, std::string_view endpoint,
                                                       std::string_view email);
  // Signs in with a code and a vault passphrase (or recovery key), creating
  // or joining the cloud vault; the recovery text of a vault it created is
  // returned with the error too when a later step fails.
  struct ConnectResult {
    std::string recovery;
    qb::Status status;
  };
  ConnectResult Connect(const Context& ctx, std::string_view endpoint, std::string_view email,
                        std::string_view code, std::string_view pass, bool recovery) EXCLUDES(mu_);
  [[nodiscard]] Result<json::Object> AutoConnect(const Context& ctx, std::string_view endpoint,
                                                 std::string_view email, std::string_view code,
                                                 std::string_view pass) EXCLUDES(mu_);
  [[nodiscard]] Result<json::Object> PasswordConnect(const Context& ctx, std::string_view endpoint,
                                                     std::string_view email, std::string_view code,
                                                     std::string_view password, std::string_view pass) EXCLUDES(mu_);
  [[nodiscard]] Result<json::Object> UnlockCloudVault(const Context& ctx, std::string_view password,
                                                      std::string_view pass) EXCLUDES(mu_);
  [[nodiscard]] Result<json::Object> ImportRecovery(const Context& ctx, std::string_view text,
                                                    std::string_view pass) EXCLUDES(mu_);
  [[nodiscard]] Result<json::Object> ValidateRecovery(std::string_view text) EXCLUDES(mu_);

  // ---- Sync cycle ------------------------------------------------------------
  [[nodiscard]] qb::Status Sync(const Context& ctx) EXCLUDES(mu_);
  // The host's background pass: Sync, then Devices, what both store written
  // in one save at the end (an idle pass writes the vault once).
  [[nodiscard]] qb::Status BackgroundPass(const Context& ctx) EXCLUDES(mu_);
  // Makes every chunk of a clip available locally, downloading what is
  // missing or damaged.
  [[nodiscard]] qb::Status DownloadAssets(const Context& ctx, std::string_view id) EXCLUDES(mu_);
  [[nodiscard]] Result<json::Array> Events(const Context& ctx) EXCLUDES(mu_);

  // ---- Devices and account management ---------------------------------------
  [[nodiscard]] Result<std::vector<json::Value>> Devices(const Context& ctx) EXCLUDES(mu_);
  [[nodiscard]] qb::Status Revoke(const Context& ctx, std::string_view id, std::string_view pass) EXCLUDES(mu_);
  [[nodiscard]] Result<json::Value> RequestAccountDeletion(const Context& ctx, bool confirmed) EXCLUDES(mu_);
  [[nodiscard]] qb::Status Disconnect(const Context& ctx) EXCLUDES(mu_);

  // ---- Pairing, new device -------------------------------------------------
  // On a device whose sign-in ended in "vaultPasswordRequired". Registers a
  // fresh request (withdrawing the current one): {"state": "pairing",
  // "pairing": request}; the request stays empty while the account has no
  // cloud vault.
  [[nodiscard]] Result<json::Object> RenewPairing(const Context& ctx) EXCLUDES(mu_);
  // Polls the request: {"state": "pairing", ...} while it waits, the
  // connection's result once approved (keys installed under `pass`, device
  // enrolled). A remembered sign-in replaces a withdrawn or expired request
  // by itself.
  [[nodiscard]] Result<json::Object> CompletePairing(const Context& ctx, std::string_view pass) EXCLUDES(mu_);
  // Drops the sign-in, then withdraws its request; the service's refusal is
  // returned but the sign-in stays dropped.
  [[nodiscard]] qb::Status CancelPairing(const Context& ctx) EXCLUDES(mu_);
  // The sign-in in progress sealed under the host's device key (base64 of
  // 32 bytes); "" without one. Marks it remembered.
  [[nodiscard]] Result<std::string> ExportPendingSession(std::string_view device_key) EXCLUDES(mu_);
  // Takes back an exported sign-in unless one is in progress; an expired
  // one is ignored.
  [[nodiscard]] qb::Status RestorePendingSession(std::string_view text, std::string_view device_key) EXCLUDES(mu_);
  // Drops the sign-in in progress without telling the service.
  void ForgetPendingSession() EXCLUDES(mu_);

  // ---- Pairing, approving side -------------------------------------------
  // Pairing, on a device that holds the vault's keys and a session. The
  // request a new device registered, looked up by its code (typed in any
  // case, with spaces and hyphens), with its fingerprint and QR text.
  [[nodiscard]] Result<PairRequest> InspectPairing(const Context& ctx, std::string_view code) EXCLUDES(mu_);
  // Seals this vault's access material to the request's key and hands it
  // to the service, after the user confirmed the fingerprint `expected`.
  // Success means approved; every refusal leaves both devices unchanged.
  [[nodiscard]] qb::Status ApprovePairing(const Context& ctx, std::string_view code, std::string_view pass,
                                          std::string_view expected) EXCLUDES(mu_);
  // The same from a QR text, whose fingerprint is the confirmed one.
  [[nodiscard]] qb::Status ApprovePairingQR(const Context& ctx, std::string_view payload,
                                            std::string_view pass) EXCLUDES(mu_);
  // The service's list of live requests, unchanged.
  [[nodiscard]] Result<json::Value> PairingGrants(const Context& ctx) EXCLUDES(mu_);
  // Withdraws a request by its id.
  [[nodiscard]] qb::Status CancelGrant(const Context& ctx, std::string_view id) EXCLUDES(mu_);

 private:
  core::Vault& vault_;  // not owned
  StatusBoard status_;
  mutable Mutex mu_;
  // The concerns reach one another through references made here, so each
  // is declared after what it uses.
  DeviceDirectory directory_ GUARDED_BY(mu_);
  SyncCycle cycle_ GUARDED_BY(mu_);
  AccountConnection connection_ GUARDED_BY(mu_);
  PairingRequester requester_ GUARDED_BY(mu_);
  PairingApprover approver_ GUARDED_BY(mu_);
};

}  // namespace qb::sync
