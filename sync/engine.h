#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/json/value.h"
#include "base/mutex.h"
#include "core/vault/vault.h"
#include "sync/api.h"
#include "sync/device_info.h"
#include "sync/messages.h"
#include "sync/operation_page.h"
#include "sync/pending_login.h"
#include "sync/wire.h"

namespace qb::sync {

// Settings key of the hash of the descriptor last published.
inline constexpr char kDeviceInfoHashKey[] = "deviceInfoHash";

// How long the engine's own bounded steps may take; tests shorten them.
struct EngineDeadlines {
  // Publishing the descriptor within a sync.
  std::chrono::milliseconds publish{3000};
  // Downloaded rows are merged and saved with their cursor together, at
  // most this many, or what was checked within this time.
  size_t rows_per_save = 2000;
  std::chrono::milliseconds save_interval{1000};
};

// The sync engine over one vault (not owned). It keeps only this device's
// descriptor, its status text, the time of the last successful sync and the
// sign-in in progress in memory; all session state lives in the vault's
// settings.
// Thread contract: safe for concurrent use. Every public cloud operation
// holds mu_ for its whole run (taken before the vault's lock); status_mu_
// guards only the status text and last-success time and is never held
// across a call, so the status report never waits for a cloud operation.
class Engine {
 public:
  // Descriptor of this machine, status "等待云端同步", no successful sync.
  explicit Engine(core::Vault& vault, EngineDeadlines deadlines = {});

  std::string Status() const EXCLUDES(status_mu_);
  // Unix milliseconds of the end of the last complete sync; 0 before one.
  int64_t LastSuccess() const EXCLUDES(status_mu_);
  // The sign-in in progress and its pairing request ("id", "code",
  // "expires", "fingerprint", "qrCode", "email", "deviceInfo", "created"),
  // or null without one.
  json::Value PendingPairing() const EXCLUDES(mu_);

  // Stores the normalised descriptor.
  void SetDeviceInfo(const DeviceInfo& d) EXCLUDES(mu_);
  DeviceInfo deviceInfo() const EXCLUDES(mu_);

  // Uploads the sealed descriptor when it differs from the one last
  // published. Every failure is silent and leaves the stored hash as it
  // was, so the next complete sync tries again. Run by the sync cycle while
  // it holds mu_, with that cycle's signed API.
  void publishDeviceInfo(const Context& ctx, API& a, std::string_view token) REQUIRES(mu_);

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
  // A signed client of the session's endpoint and the session token.
  struct PairingSession {
    std::optional<API> api;
    WipedString token;
  };
  [[nodiscard]] Result<PairingSession> pairingAPI() const REQUIRES(mu_);
  [[nodiscard]] Result<PairRequest> inspectPairing(const Context& ctx, std::string_view code) REQUIRES(mu_);
  // Registers a new key pair for the sign-in `p`.
  [[nodiscard]] Result<json::Object> startPairing(const Context& ctx, PendingLogin& p) REQUIRES(mu_);
  // The steps of CompletePairing after the sign-in's own expiry.
  [[nodiscard]] Result<json::Object> completePairing(const Context& ctx, PendingLogin& p,
                                                     std::string_view pass) REQUIRES(mu_);

  void setStatus(std::string text) EXCLUDES(status_mu_);

  [[nodiscard]] Result<json::Object> autoConnect(const Context& ctx, std::string_view endpoint,
                                                 std::string_view email, std::string_view code,
                                                 std::string_view password, std::string_view pass) REQUIRES(mu_);
  [[nodiscard]] Result<json::Object> continueConnect(const Context& ctx, PendingLogin& p,
                                                     std::string_view pass) REQUIRES(mu_);
  void upgradeCloudEnvelopeIfNeeded(const Context& ctx, API& a, PendingLogin& p, std::string_view pass,
                                    std::string_view account_password) REQUIRES(mu_);
  [[nodiscard]] Result<json::Object> finishConnect(const Context& ctx, PendingLogin& p,
                                                   std::string_view pass) REQUIRES(mu_);
  // Registers this device under the enroll statement signed with the root secret.
  [[nodiscard]] qb::Status enroll(const Context& ctx, API& a, const LoginState& login,
                                  const core::Access& access) REQUIRES(mu_);
  // The sign-in steps of Connect, run under mu_.
  [[nodiscard]] qb::Status connect(const Context& ctx, std::string_view endpoint, std::string_view email,
                                   std::string_view code, std::string_view pass, bool recovery,
                                   std::string& created) REQUIRES(mu_);

  [[nodiscard]] qb::Status sync(const Context& ctx) REQUIRES(mu_);
  // The cycle after the status turned "正在同步"; sync applies the outcome rules.
  [[nodiscard]] qb::Status runCycle(const Context& ctx, const core::State& snapshot) REQUIRES(mu_);
  [[nodiscard]] Result<TrustedDevices> trusted(const Context& ctx, API& a, std::string_view token,
                                               std::string_view account) REQUIRES(mu_);
  // Uploads a packet's missing chunks, then the packet signed by this
  // device; the caller acknowledges it.
  [[nodiscard]] qb::Status uploadOperation(const Context& ctx, API& a, std::string_view token,
                                           std::string_view account, std::string_view vault,
                                           std::string_view device_secret, const core::Packet& p) REQUIRES(mu_);
  // Downloads, verifies and applies every row after `cursor`; `keys` open
  // the packets. From the start instead when the service names a head
  // below `cursor`, which `read_again` then reports.
  [[nodiscard]] qb::Status download(const Context& ctx, API& a, std::string_view token, const TrustedDevices& devices,
                                    std::string_view account, const core::PacketKeys& keys, int64_t cursor,
                                    bool& read_again) REQUIRES(mu_);
  // An API for the configured endpoint acting as this enrolled device.
  [[nodiscard]] Result<API> deviceAPI(const core::State& snapshot) const REQUIRES(mu_);

  core::Vault& vault_;  // constant after construction; not owned
  const EngineDeadlines deadlines_;

  mutable Mutex mu_;
  DeviceInfo device_info_ GUARDED_BY(mu_);
  std::unique_ptr<PendingLogin> pending_ GUARDED_BY(mu_);

  mutable SharedMutex status_mu_;
  std::string status_ GUARDED_BY(status_mu_) = kStatusWaiting;
  int64_t last_success_ GUARDED_BY(status_mu_) = 0;
};

}  // namespace qb::sync
