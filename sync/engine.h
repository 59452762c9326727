#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "base/json/value.h"
#include "core/vault/vault.h"

namespace qb::sync {

inline constexpr char kStatusWaiting[] = "等待云端同步";

// The sync engine over one vault. It keeps only its status text, the time
// of the last successful sync and the sign-in in progress in memory; all
// session state lives in the vault's settings.
// Thread contract: safe for concurrent use. status_mu_ guards only the
// status text and last-success time and is never held across a call.
class Engine {
 public:
  explicit Engine(core::Vault& vault) : vault_(vault) {}

  std::string Status() const;
  int64_t LastSuccess() const;
  // The pairing request waiting for this device's approval, or null.
  json::Value PendingPairing() const;

 private:
  core::Vault& vault_;  // constant after construction; not owned
  mutable std::mutex status_mu_;
  std::string status_ = kStatusWaiting;  // guarded by status_mu_
  int64_t last_success_ = 0;             // guarded by status_mu_
};

}  // namespace qb::sync
