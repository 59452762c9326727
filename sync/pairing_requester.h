#pragma once

#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "base/json/value.h"
#include "core/vault/vault.h"
#include "sync/account_connection.h"
#include "sync/device_directory.h"
#include "sync/pending_login.h"

namespace qb::sync {

// The new device's side of pairing, on a sign-in that ended in
// "vaultPasswordRequired": it registers a key pair with the service, polls
// for the sealed access material and, once approved, installs it and
// connects. Also the export and restore of the sign-in in progress, so that
// a sign-in waiting for approval survives a restart of the core. The
// sign-in itself is the account connection's.
// Thread contract: not synchronised; the engine uses it only under its lock.
class PairingRequester {
 public:
  PairingRequester(core::Vault& vault, AccountConnection& connection, const DeviceDirectory& directory);

  // The sign-in in progress and its pairing request, or null without one.
  json::Value Pending() const;
  [[nodiscard]] Result<json::Object> Renew(const Context& ctx);
  [[nodiscard]] Result<json::Object> Complete(const Context& ctx, std::string_view pass);
  [[nodiscard]] qb::Status Cancel(const Context& ctx);
  [[nodiscard]] Result<std::string> Export(std::string_view device_key);
  [[nodiscard]] qb::Status Restore(std::string_view text, std::string_view device_key);
  void Forget();

 private:
  // Registers a new key pair for the sign-in `p`.
  [[nodiscard]] Result<json::Object> start(const Context& ctx, PendingLogin& p);
  // The steps of Complete after the sign-in's own expiry.
  [[nodiscard]] Result<json::Object> complete(const Context& ctx, PendingLogin& p, std::string_view pass);

  core::Vault& vault_;  // not owned
  AccountConnection& connection_;
  const DeviceDirectory& directory_;
};

}  // namespace qb::sync
