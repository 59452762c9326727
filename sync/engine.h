#pragma once

#include <cstdint>
#include <mutex>
#include <shared_mutex>
#include <string>

#include "base/context.h"
#include "base/json/value.h"
#include "core/vault/vault.h"
#include "sync/api.h"
#include "sync/device_info.h"
#include "sync/messages.h"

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

 private:
  void setStatus(std::string text);

  core::Vault& vault_;  // constant after construction; not owned

  mutable std::mutex mu_;
  DeviceInfo device_info_;  // guarded by mu_

  mutable std::shared_mutex status_mu_;
  std::string status_ = kStatusWaiting;  // guarded by status_mu_
  int64_t last_success_ = 0;             // guarded by status_mu_
};

}  // namespace qb::sync
