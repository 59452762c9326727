#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>

#include "base/context.h"
#include "base/json/value.h"
#include "core/vault/vault.h"
#include "sync/api.h"
#include "sync/device_info.h"
#include "sync/messages.h"
#include "sync/wire.h"

namespace qb::sync {

// Settings key of the hash of the descriptor last published.
inline constexpr char kDeviceInfoHashKey[] = "deviceInfoHash";
// How long publishing the descriptor may take within a sync.
inline constexpr int64_t kPublishTimeoutMillis = 3000;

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
  explicit Engine(core::Vault& vault);

  std::string Status() const;
  // Unix milliseconds of the end of the last complete sync; 0 before one.
  int64_t LastSuccess() const;
  // The pairing request waiting for this device's approval, or null.
  json::Value PendingPairing() const;

  // Stores the normalised descriptor.
  void SetDeviceInfo(const DeviceInfo& d);
  DeviceInfo deviceInfo() const;

  // Uploads the sealed descriptor when it differs from the one last
  // published. Every failure is silent and leaves the stored hash as it
  // was, so the next complete sync tries again. Run by the sync cycle while
  // it holds mu_, with that cycle's signed API.
  void publishDeviceInfo(const Context& ctx, API& a, std::string_view token);

  // Pairing, on a device that holds the vault's keys and a session. The
  // request a new device registered, looked up by its code (typed in any
  // case, with spaces and hyphens), with its fingerprint and QR text.
  [[nodiscard]] Result<PairRequest> InspectPairing(const Context& ctx, std::string_view code);
  // Seals this vault's access material to the request's key and hands it
  // to the service, after the user confirmed the fingerprint `expected`.
  // Success means approved; every refusal leaves both devices unchanged.
  [[nodiscard]] qb::Status ApprovePairing(const Context& ctx, std::string_view code, std::string_view pass,
                                      std::string_view expected);
  // The same from a QR text, whose fingerprint is the confirmed one.
  [[nodiscard]] qb::Status ApprovePairingQR(const Context& ctx, std::string_view payload, std::string_view pass);
  // The service's list of live requests, unchanged.
  [[nodiscard]] Result<json::Value> PairingGrants(const Context& ctx);
  // Withdraws a request by its id.
  [[nodiscard]] qb::Status CancelGrant(const Context& ctx, std::string_view id);

 private:
  // A signed client of the session's endpoint and the session token.
  struct PairingSession {
    std::optional<API> api;
    WipedString token;
  };
  // Callers hold mu_.
  [[nodiscard]] Result<PairingSession> pairingAPI() const;
  [[nodiscard]] Result<PairRequest> inspectPairing(const Context& ctx, std::string_view code);

  void setStatus(std::string text);

  core::Vault& vault_;  // constant after construction; not owned

  mutable std::mutex mu_;
  DeviceInfo device_info_;  // guarded by mu_

  mutable std::shared_mutex status_mu_;
  std::string status_ = kStatusWaiting;  // guarded by status_mu_
  int64_t last_success_ = 0;             // guarded by status_mu_
};

}  // namespace qb::sync
