#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "base/json/value.h"
#include "core/crypto/records.h"
#include "core/vault/vault.h"
#include "sync/api.h"
#include "sync/device_directory.h"
#include "sync/pending_login.h"
#include "sync/status_board.h"
#include "sync/sync_cycle.h"
#include "sync/wire.h"

namespace qb::sync {

// Signing in and connecting the local vault to the account's cloud vault:
// the sign-in codes, the connection with a vault passphrase, the automatic
// sign-in that keeps a pending login until the vault is unlocked (by the
// account password, a recovery file or pairing), the enrolment that ends
// every path, and the account's end on this device (signing out, the
// deletion request). It holds the sign-in in progress.
// Result maps are the objects handed to the host ({"state": ...} and so on).
// Thread contract: not synchronised; the engine uses it only under its lock.
class AccountConnection {
 public:
  AccountConnection(core::Vault& vault, StatusBoard& status, SyncCycle& cycle, DeviceDirectory& directory);

  // Asks the service to send a sign-in code; its answer as it is.
  [[nodiscard]] static Result<json::Value> RequestCode(const Context& ctx, std::string_view endpoint,
                                                       std::string_view email);
  // Signs in with a code and a vault passphrase (or recovery key), creating
  // or joining the cloud vault and syncing; `created` receives the recovery
  // text of a vault it created.
  [[nodiscard]] qb::Status Connect(const Context& ctx, std::string_view endpoint, std::string_view email,
                                   std::string_view code, std::string_view pass, bool recovery, std::string& created);
  // Signs in with a code, or with the account password (and a code when
  // given), keeping the sign-in until the vault's keys are here.
  [[nodiscard]] Result<json::Object> AutoConnect(const Context& ctx, std::string_view endpoint,
                                                 std::string_view email, std::string_view code,
                                                 std::string_view password, std::string_view pass);
  [[nodiscard]] Result<json::Object> UnlockCloudVault(const Context& ctx, std::string_view password,
                                                      std::string_view pass);
  [[nodiscard]] Result<json::Object> ImportRecovery(const Context& ctx, std::string_view text, std::string_view pass);
  [[nodiscard]] Result<json::Object> ValidateRecovery(std::string_view text) const;

  // Drops the session locally, then tells the service; a refusal other than
  // an expired session only shows in the status.
  [[nodiscard]] qb::Status Disconnect(const Context& ctx);
  // Asks the service to delete the account (after the user confirmed),
  // stores the receipt and drops the session.
  [[nodiscard]] Result<json::Value> RequestAccountDeletion(const Context& ctx);

  // ---- The sign-in in progress, for the pairing requester -----------------
  PendingLogin* pending() const { return pending_.get(); }
  void SetPending(std::unique_ptr<PendingLogin> p) { pending_ = std::move(p); }
  std::unique_ptr<PendingLogin> TakePending() { return std::move(pending_); }
  // Continues the sign-in `p` (held here) once signed in: reads or creates
  // the cloud vault and connects when its keys can be had.
  [[nodiscard]] Result<json::Object> Continue(const Context& ctx, PendingLogin& p, std::string_view pass);
  // Enrols this device for the sign-in `p` (held here), whose cloud vault
  // the local one now is, stores the session, drops the sign-in and syncs.
  [[nodiscard]] Result<json::Object> Finish(const Context& ctx, PendingLogin& p, std::string_view pass);

 private:
  void upgradeCloudEnvelopeIfNeeded(const Context& ctx, API& a, PendingLogin& p, std::string_view pass,
                                    std::string_view account_password);
  // Registers this device under the enroll statement signed with the root secret.
  [[nodiscard]] qb::Status enroll(const Context& ctx, API& a, const LoginState& login, const core::Access& access);
  // The account the local vault is connected to ("" for none).
  [[nodiscard]] Result<std::string> connectedAccount() const;

  core::Vault& vault_;  // not owned
  StatusBoard& status_;
  SyncCycle& cycle_;
  DeviceDirectory& directory_;
  std::unique_ptr<PendingLogin> pending_;
};

}  // namespace qb::sync
