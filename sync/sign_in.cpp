// Signing in: the e-mail code request, Connect with an explicit vault
// passphrase, and the automatic sign-in that keeps a pending login.
#include "base/json/decode.h"
#include "core/crypto/crypto.h"
#include "sync/account_connection.h"
#include "sync/engine_support.h"
#include "sync/messages.h"
#include "protocol/records.h"
#include "protocol/statement_signature.h"
#include "protocol/statements.h"

namespace qb::sync {
namespace {

// Posts a sign-in body without token and decodes the login answer.
Result<LoginState> PostLogin(const Context& ctx, API& a, const protocol::Endpoint& endpoint, const json::Value& body) {
  LoginState login;
  RETURN_IF_ERROR(a.call(ctx, endpoint, "", &body, &login));
  return login;
}

// A login answer is usable only with a token, an account and a challenge; enroll signs the
// challenge.
bool Complete(const LoginState& login) {
  return !login.token.empty() && !login.account_id.empty() && !login.challenge.empty();
}

}  // namespace

AccountConnection::AccountConnection(core::Vault& vault, StatusBoard& status, SyncCycle& cycle,
                                     DeviceDirectory& directory)
    : vault_(vault), status_(status), cycle_(cycle), directory_(directory) {}

// Asks the service to send a sign-in code to `email`, and returns the service's answer unchanged.
Result<json::Value> AccountConnection::RequestCode(const Context& ctx, std::string_view endpoint, std::string_view email) {
  ASSIGN_OR_RETURN(API a, API::NewAPI(endpoint));
  const json::Value body(json::Object{{"email", std::string(email)}});
  json::Value answer;
  RETURN_IF_ERROR(a.call(ctx, protocol::kAuthStart, "", &body, &answer));
  return answer;
}

qb::Status AccountConnection::Connect(const Context& ctx, std::string_view endpoint, std::string_view email,
                                      std::string_view code, std::string_view pass, bool recovery,
                                      std::string& created) {
  ASSIGN_OR_RETURN(API a, API::NewAPI(endpoint));
  // An existing locked vault is unlocked first, so a wrong passphrase fails before any request
  // with the code is made.
  if (vault_.Exists() && !vault_.Unlocked()) RETURN_IF_ERROR(vault_.Unlock(pass, recovery));
  const json::Value body(json::Object{{"code", std::string(code)}, {"email", std::string(email)}});
  ASSIGN_OR_RETURN(const LoginState login, PostLogin(ctx, a, protocol::kAuthVerify, body));
  // An account that still needs a password, or an answer missing its token, account or challenge,
  // stops the connection here.
  if (login.password_setup_required) return Fail(kPasswordSetupNeeded);
  if (!Complete(login)) return Fail(kIncompleteLogin);
  if (vault_.Unlocked()) {
    ASSIGN_OR_RETURN(const std::string account, connectedAccount());
    // An unlocked vault already tied to a different account is refused; an empty stored account
    // passes.
    if (!account.empty() && account != login.account_id) return Fail(kOtherAccount);
  }

  VaultAnswer cloud;
  // Reads the account's cloud vault. A null vault in the answer marks an account that has none.
  RETURN_IF_ERROR(a.call(ctx, protocol::kVaultGet, login.token, nullptr, &cloud));
  if (!cloud.vault) {
    // A new account: the local vault (made now when there is none) becomes
    // the cloud vault.
    if (!vault_.Unlocked()) {
      // A recovery sign-in cannot create a vault, so a new account needs a passphrase.
      if (recovery) return Fail(kNewAccountNeedsPassphrase);
      ASSIGN_OR_RETURN(created, vault_.Create(pass));
    }
    ASSIGN_OR_RETURN(const core::Envelope env, vault_.Envelope());
    // The envelope is opened with the same secret to get the root secret that signs the create
    // statement.
    ASSIGN_OR_RETURN(const core::Secrets secrets, core::UnlockEnvelope(env, pass, recovery));
    ASSIGN_OR_RETURN(const std::string text, EnvelopeText(env));
    ASSIGN_OR_RETURN(const json::Value create,
                     VaultBody(protocol::VaultStatementKind::kCreate, login, env, text, secrets.root_secret));
    RETURN_IF_ERROR(a.call(ctx, protocol::kVaultCreate, login.token, &create));
  } else {
    ASSIGN_OR_RETURN(const core::Envelope remote_env, DecodeCloudEnvelope(*cloud.vault));
    // The decoded envelope must agree with the cloud record it came from, or the connection stops.
    if (!EnvelopeMatches(remote_env, *cloud.vault)) return Fail(kCloudIdentityMismatch);
    bool same_vault = false;
    if (vault_.Unlocked()) {
      ASSIGN_OR_RETURN(const core::Envelope local_env, vault_.Envelope());
      same_vault = local_env.vault_id == remote_env.vault_id;
    }
    // If the local vault already has the cloud vault's id, only the secret is checked against the
    // cloud envelope. Otherwise the vault joins the remote envelope with that secret.
    if (same_vault) {
      RETURN_IF_ERROR(core::UnlockEnvelope(remote_env, pass, recovery));
    } else {
      RETURN_IF_ERROR(vault_.Join(remote_env, pass, recovery));
    }
  }

  // Both branches end with an unlocked vault, so its envelope is read back and opened again to get
  // the secrets for enrolment.
  ASSIGN_OR_RETURN(core::Envelope env, vault_.Envelope());
  ASSIGN_OR_RETURN(core::Secrets secrets, core::UnlockEnvelope(env, pass, recovery));
  RETURN_IF_ERROR(enroll(ctx, a, login, core::Access{std::move(env), std::move(secrets)}));
  json::Object keys = SessionKeys(login, endpoint, email);
  // The session keys are stored with accountDeletionRequest set to null. Then one sync cycle runs,
  // and its status is the result.
  keys.emplace("accountDeletionRequest", nullptr);
  RETURN_IF_ERROR(vault_.UpdateConfig(keys));
  return cycle_.Run(ctx);
}

qb::Status AccountConnection::enroll(const Context& ctx, API& a, const LoginState& login,
                                     const core::Access& access) {
  struct Identity {
    std::string id, public_key;
  };
  ASSIGN_OR_RETURN(const Identity device, vault_.Query([](const core::State& state, const core::VaultScope&) -> Result<Identity> {
    return Identity{state.device_id, state.device_public};
  }));
  // The proof signs the account, vault, device, its public key and the login challenge with the
  // vault's root secret.
  ASSIGN_OR_RETURN(std::string proof,
                   protocol::SignStatement(access.secrets.root_secret,
                                           protocol::EnrollStatement({.account = login.account_id,
                                                                      .vault = access.envelope.vault_id,
                                                                      .device = device.id,
                                                                      .public_key = device.public_key,
                                                                      .challenge = login.challenge})));
  // The device descriptor is sealed with the vault key and the device id, so the name is sent only
  // in sealed form.
  ASSIGN_OR_RETURN(std::string name_cipher, SealDescriptor(directory_.descriptor(), access.secrets.key, device.id));
  const json::Value body =
      protocol::Enrollment{device.id, device.public_key, std::move(name_cipher), std::move(proof)}.ToJson();
  return a.call(ctx, protocol::kDeviceEnroll, login.token, &body);
}

Result<json::Object> AccountConnection::AutoConnect(const Context& ctx, std::string_view endpoint,
                                                    std::string_view email, std::string_view code,
                                                    std::string_view password, std::string_view pass) {
  ASSIGN_OR_RETURN(API a, API::NewAPI(endpoint));
  json::Value body(json::Object{{"code", std::string(code)}, {"email", std::string(email)}});
  // With a password and no code, the password endpoint is used. With both, the password is sent
  // along with the code verification.
  const protocol::Endpoint* login_endpoint = &protocol::kAuthVerify;
  if (!password.empty()) {
    body.Set("password", std::string(password));
    if (code.empty()) login_endpoint = &protocol::kAuthPassword;
  }
  auto login = PostLogin(ctx, a, *login_endpoint, body);
  if (!login) return std::unexpected(login.error());
  // An account that still needs a password returns only the flag and the verification token, and
  // no pending login is kept.
  if (login->password_setup_required) {
    return json::Object{{"passwordSetupRequired", true}, {"verificationToken", login->verification_token}};
  }
  if (!Complete(*login)) return Fail(kIncompleteLogin);
  // Any other complete answer is kept as the pending login before Continue runs, so later steps
  // can resume from it. The password is held in wiped storage.
  auto p = std::make_unique<PendingLogin>();
  p->login = std::move(*login);
  p->endpoint = std::string(endpoint);
  p->email = std::string(email);
  p->account_password = WipedString(std::string(password));
  pending_ = std::move(p);
  return Continue(ctx, *pending_, pass);
}

Result<std::string> AccountConnection::connectedAccount() const {
  // Only the account is read: a connection rewrites the rest of the session.
  return vault_.Query([](const core::State& state, const core::VaultScope&) -> Result<std::string> {
    ASSIGN_OR_RETURN(const json::Fields settings, json::Fields::Of(state.config()));
    std::string account;
    // A missing or null accountId reads as empty, and a wrongly typed one is an error.
    RETURN_IF_ERROR(settings.Get("accountId", account));
    return account;
  });
}

}  // namespace qb::sync
