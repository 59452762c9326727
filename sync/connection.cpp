// Connecting the local vault to the account's cloud vault once signed in:
// continuing a pending sign-in, unlocking the cloud vault with the account
// password or a recovery file, and the enrolment that ends every path.
#include "core/crypto/crypto.h"
#include "sync/account_connection.h"
#include "sync/engine_support.h"
#include "sync/messages.h"

namespace qb::sync {
namespace {

json::Object StateResult(std::string_view state) { return json::Object{{"state", std::string(state)}}; }

// The cloud envelope opened with the account password, when it decodes,
// matches its record and the secrets are of the record's epoch.
std::optional<core::Access> OpenWithAccountPassword(const CloudVault& remote, std::string_view password) {
  // An empty account password opens nothing, so Continue falls through to asking for it.
  if (password.empty()) return std::nullopt;
  auto env = DecodeCloudEnvelope(remote);
  // Decode failure, an identity mismatch, a wrong password and an epoch differing from the record
  // all yield nullopt rather than an error.
  if (!env || !EnvelopeMatches(*env, remote)) return std::nullopt;
  auto secrets = core::UnlockEnvelope(*env, password, false);
  if (!secrets || secrets->epoch != remote.epoch) return std::nullopt;
  return core::Access{std::move(*env), std::move(*secrets)};
}

// A recovery file must belong to the cloud vault of a sign-in in progress.
qb::Status CheckPendingRecovery(const PendingLogin* pending, const core::Access& access) {
  // Without a pending sign-in any recovery file passes. During a sign-in whose account has no
  // cloud vault, every file is rejected.
  if (pending != nullptr && (!pending->remote || !EnvelopeMatches(access.envelope, *pending->remote))) {
    return Fail(kRecoveryOfOtherVault);
  }
  return {};
}

}  // namespace

Result<json::Object> AccountConnection::Continue(const Context& ctx, PendingLogin& p, std::string_view pass) {
  // The account password is moved out of `p`, so it no longer sits in the pending login whichever
  // way this returns.
  const WipedString account_password = std::move(p.account_password);
  const std::string& password = account_password.get();
  ASSIGN_OR_RETURN(API a, API::NewAPI(p.endpoint));
  VaultAnswer cloud;
  RETURN_IF_ERROR(a.call(ctx, protocol::kVaultGet, p.login.token, nullptr, &cloud));
  // Stays empty when the account has no cloud vault yet, which selects the creation branch below.
  p.remote = cloud.vault;
  // The unlock result is ignored. A vault still locked afterwards counts below as another
  // identity's.
  if (vault_.Exists() && !vault_.Unlocked()) (void)vault_.Unlock(pass, false);

  // A local vault of another identity stays untouched on disk: the account
  // gets its own cache directory.
  bool other_identity = false;
  // Three cases: a vault the passphrase does not open; an unlocked vault bound to another account;
  // or one whose envelope differs from the cloud record.
  if (vault_.Exists() && !vault_.Unlocked()) {
    other_identity = true;
  } else if (vault_.Unlocked()) {
    ASSIGN_OR_RETURN(const std::string account, connectedAccount());
    if (!account.empty() && account != p.login.account_id) {
      other_identity = true;
    } else if (p.remote) {
      ASSIGN_OR_RETURN(const core::Envelope env, vault_.Envelope());
      other_identity = !EnvelopeMatches(env, *p.remote);
    }
  }
  if (other_identity) {
    // The cache is keyed by account and cloud vault id, with an empty id when the account has no
    // cloud vault.
    RETURN_IF_ERROR(vault_.SelectCloudCache(p.login.account_id, p.remote ? p.remote->id : "", pass));
  }

  if (p.remote) {
    if (vault_.Unlocked()) {
      ASSIGN_OR_RETURN(const core::Envelope env, vault_.Envelope());
      if (EnvelopeMatches(env, *p.remote)) {
        // Rewrapping for the account password is best-effort; its failures do not stop the
        // connection.
        if (!password.empty()) upgradeCloudEnvelopeIfNeeded(ctx, a, p, pass, password);
        return Finish(ctx, p, pass);
      }
      // A local vault that does not match may be replaced only when it is a replaceable
      // provisional one; otherwise connecting stops here.
      if (!vault_.ReplaceableProvisional()) return Fail(kCacheMismatch);
    }
    if (auto access = OpenWithAccountPassword(*p.remote, password)) {
      RETURN_IF_ERROR(vault_.InstallAccess(*access, pass));
      return Finish(ctx, p, pass);
    }
    // Neither the local vault nor the account password opened the cloud vault; the caller
    // continues with UnlockCloudVault or ImportRecovery.
    return StateResult("vaultPasswordRequired");
  }

  if (!vault_.Exists()) {
    RETURN_IF_ERROR(vault_.Create(pass));
    // A freshly created vault is marked provisional and bound to the account, so a later sign-in
    // may replace it.
    RETURN_IF_ERROR(vault_.UpdateConfig(json::Object{{"autoProvisional", true}, {"accountId", p.login.account_id}}));
  }
  ASSIGN_OR_RETURN(const core::Access access, vault_.Access(pass));
  core::Envelope cloud_env = access.envelope;
  // With an account password the uploaded envelope is also wrapped for it. Without one, the local
  // envelope goes up as is and the recovery export below is the other way in.
  if (!password.empty()) {
    ASSIGN_OR_RETURN(cloud_env, core::WrapEnvelopeForAccount(access.envelope, access.secrets, password));
  }
  ASSIGN_OR_RETURN(std::string text, EnvelopeText(cloud_env));
  ASSIGN_OR_RETURN(const json::Value create, VaultBody(protocol::VaultStatementKind::kCreate, p.login, cloud_env, text,
                                                       access.secrets.root_secret));
  RETURN_IF_ERROR(a.call(ctx, protocol::kVaultCreate, p.login.token, &create));
  // The record mirrors what was just created, starting at version 0.
  p.remote = CloudVault{.id = cloud_env.vault_id,
                        .root_key = cloud_env.root_public,
                        .envelope = std::move(text),
                        .epoch = access.secrets.epoch,
                        .version = 0};
  ASSIGN_OR_RETURN(json::Object result, Finish(ctx, p, pass));
  if (password.empty()) {
    // A failed export is silently left out of the result.
    if (auto recovery = vault_.ExportRecovery(pass)) result["recovery"] = std::move(*recovery);
  }
  return result;
}

void AccountConnection::upgradeCloudEnvelopeIfNeeded(const Context& ctx, API& a, PendingLogin& p,
                                                     std::string_view pass, std::string_view account_password) {
  // Returns quietly on every failure. It rewraps and replaces the cloud envelope only when the
  // account password cannot already open it.
  if (!p.remote || account_password.empty()) return;
  if (auto env = DecodeCloudEnvelope(*p.remote); env && core::UnlockEnvelope(*env, account_password, false)) return;
  auto access = vault_.Access(pass);
  if (!access) return;
  auto wrapped = core::WrapEnvelopeForAccount(access->envelope, access->secrets, account_password);
  if (!wrapped) return;
  auto text = EnvelopeText(*wrapped);
  if (!text) return;
  auto body =
      VaultBody(protocol::VaultStatementKind::kEnvelope, p.login, *wrapped, *text, access->secrets.root_secret);
  if (!body || !a.call(ctx, protocol::kVaultReplace, p.login.token, &*body)) return;
  // The local record changes only after the service accepted the replacement.
  p.remote->envelope = std::move(*text);
}

Result<json::Object> AccountConnection::Finish(const Context& ctx, PendingLogin& p, std::string_view pass) {
  ASSIGN_OR_RETURN(core::Access access, vault_.Access(pass));
  // The vault's access must agree with the cloud record on id, root key and epoch before this
  // device is enrolled.
  if (!p.remote || access.envelope.vault_id != p.remote->id || access.secrets.root_public != p.remote->root_key ||
      access.secrets.epoch != p.remote->epoch) {
    return Fail(kIdentityOrEpochMismatch);
  }
  ASSIGN_OR_RETURN(API a, API::NewAPI(p.endpoint));
  RETURN_IF_ERROR(enroll(ctx, a, p.login, access));
  json::Object keys = SessionKeys(p.login, p.endpoint, p.email);
  // The sync time is reset and the provisional flag cleared, so the vault now counts as connected.
  keys.emplace("cloudSyncedAt", nullptr);
  keys.emplace("autoProvisional", false);
  RETURN_IF_ERROR(vault_.UpdateConfig(keys));
  // Callers pass `*pending_` as `p`, so after this reset `p` must not be touched.
  pending_.reset();  // `p` is gone from here on

  // A failed first sync does not undo the connection; the caller gets "syncRequired" with the
  // error text.
  if (qb::Status synced = cycle_.Run(ctx); !synced) {
    return json::Object{{"state", "syncRequired"}, {"syncNotice", synced.error().text()}};
  }
  return StateResult("connected");
}

Result<json::Object> AccountConnection::UnlockCloudVault(const Context& ctx, std::string_view password,
                                                         std::string_view pass) {
  if (!pending_ || !pending_->remote) return Fail(kSignInFirst);
  if (password.empty()) return Fail(kAccountPasswordNeeded);
  const CloudVault& remote = *pending_->remote;
  // Unlike OpenWithAccountPassword, each failure here has its own error for the user.
  ASSIGN_OR_RETURN(core::Envelope env, DecodeCloudEnvelope(remote));
  if (!EnvelopeMatches(env, remote)) return Fail(kCloudIdentityMismatch);
  auto secrets = core::UnlockEnvelope(env, password, false);
  if (!secrets) return Fail(kWrongAccountPassword);
  if (secrets->epoch != remote.epoch) return Fail(kEpochMismatch);
  RETURN_IF_ERROR(vault_.InstallAccess(core::Access{std::move(env), std::move(*secrets)}, pass));
  return Finish(ctx, *pending_, pass);
}

Result<json::Object> AccountConnection::ImportRecovery(const Context& ctx, std::string_view text,
                                                       std::string_view pass) {
  ASSIGN_OR_RETURN(const core::Access access, core::ReadRecovery(text));
  RETURN_IF_ERROR(CheckPendingRecovery(pending_.get(), access));
  // An existing locked vault is unlocked with the recovery access first, so installing can proceed
  // on it.
  if (vault_.Exists() && !vault_.Unlocked()) RETURN_IF_ERROR(vault_.UnlockAccess(access));
  RETURN_IF_ERROR(vault_.InstallAccess(access, pass));
  // Without a sign-in in progress, the file only restores local access.
  if (pending_) return Finish(ctx, *pending_, pass);
  return StateResult("connected");
}

Result<json::Object> AccountConnection::ValidateRecovery(std::string_view text) const {
  ASSIGN_OR_RETURN(const core::Access access, core::ReadRecovery(text));
  RETURN_IF_ERROR(CheckPendingRecovery(pending_.get(), access));
  // Runs the same checks as ImportRecovery but installs nothing.
  RETURN_IF_ERROR(vault_.CheckRecovery(access));
  return json::Object{{"vaultId", access.envelope.vault_id}};
}

}  // namespace qb::sync
