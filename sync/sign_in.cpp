// Signing in: the e-mail code request, Connect with an explicit vault
// passphrase, and the automatic sign-in that keeps a pending login.
#include "base/json/writer.h"
#include "core/crypto/crypto.h"
#include "sync/engine.h"
#include "sync/engine_support.h"
#include "sync/session.h"
#include "sync/statements.h"

namespace qb::sync {
namespace {

// Posts a sign-in body without token and decodes the login answer.
Result<LoginState> PostLogin(const Context& ctx, API& a, std::string_view path, const json::Value& body) {
  LoginState login;
  RETURN_IF_ERROR(a.call(ctx, "POST", path, "", &body, &login));
  return login;
}

bool Complete(const LoginState& login) {
  return !login.token.empty() && !login.account_id.empty() && !login.challenge.empty();
}

}  // namespace

Result<json::Value> Engine::RequestCode(const Context& ctx, std::string_view endpoint, std::string_view email) {
  ASSIGN_OR_RETURN(API a, API::NewAPI(endpoint));
  const json::Value body(json::Object{{"email", std::string(email)}});
  json::Value answer;
  RETURN_IF_ERROR(a.call(ctx, "POST", "/auth/start", "", &body, &answer));
  return answer;
}

Engine::ConnectResult Engine::Connect(const Context& ctx, std::string_view endpoint, std::string_view email,
                                      std::string_view code, std::string_view pass, bool recovery) {
  MutexLock lock(mu_);
  ConnectResult result;
  result.status = connect(ctx, endpoint, email, code, pass, recovery, result.recovery);
  return result;
}

qb::Status Engine::connect(const Context& ctx, std::string_view endpoint, std::string_view email, std::string_view code,
                       std::string_view pass, bool recovery, std::string& created) {
  ASSIGN_OR_RETURN(API a, API::NewAPI(endpoint));
  if (vault_.Exists() && !vault_.Unlocked()) RETURN_IF_ERROR(vault_.Unlock(pass, recovery));
  const json::Value body(json::Object{{"code", std::string(code)}, {"email", std::string(email)}});
  ASSIGN_OR_RETURN(const LoginState login, PostLogin(ctx, a, "/auth/verify", body));
  if (login.password_setup_required) return Fail(kPasswordSetupNeeded);
  if (!Complete(login)) return Fail(kIncompleteLogin);
  if (vault_.Unlocked()) {
    ASSIGN_OR_RETURN(const core::State snapshot, vault_.Snapshot());
    const std::string account = ConfigText(snapshot.config_map(), "accountId");
    if (!account.empty() && account != login.account_id) return Fail(kOtherAccount);
  }

  VaultAnswer cloud;
  RETURN_IF_ERROR(a.call(ctx, "GET", "/vault", login.token, nullptr, &cloud));
  if (!cloud.vault) {
    // A new account: the local vault (made now when there is none) becomes
    // the cloud vault.
    if (!vault_.Unlocked()) {
      if (recovery) return Fail(kNewAccountNeedsPassphrase);
      ASSIGN_OR_RETURN(created, vault_.Create(pass));
    }
    ASSIGN_OR_RETURN(const core::Envelope env, vault_.Envelope());
    ASSIGN_OR_RETURN(const core::Secrets secrets, core::UnlockEnvelope(env, pass, recovery));
    ASSIGN_OR_RETURN(const std::string text, EnvelopeText(env));
    ASSIGN_OR_RETURN(const json::Value create,
                     VaultBody("create", login.account_id, env, text, login.challenge, secrets.root_secret));
    RETURN_IF_ERROR(a.call(ctx, "POST", "/vault", login.token, &create));
  } else {
    ASSIGN_OR_RETURN(const core::Envelope remote_env, DecodeCloudEnvelope(*cloud.vault));
    if (!EnvelopeMatches(remote_env, *cloud.vault)) return Fail(kCloudIdentityMismatch);
    bool same_vault = false;
    if (vault_.Unlocked()) {
      ASSIGN_OR_RETURN(const core::Envelope local_env, vault_.Envelope());
      same_vault = local_env.vault_id == remote_env.vault_id;
    }
    if (same_vault) {
      RETURN_IF_ERROR(core::UnlockEnvelope(remote_env, pass, recovery));
    } else {
      RETURN_IF_ERROR(vault_.Join(remote_env, pass, recovery));
    }
  }

  ASSIGN_OR_RETURN(core::Envelope env, vault_.Envelope());
  ASSIGN_OR_RETURN(core::Secrets secrets, core::UnlockEnvelope(env, pass, recovery));
  RETURN_IF_ERROR(enroll(ctx, a, login, core::Access{std::move(env), std::move(secrets)}));
  json::Object keys = SessionKeys(login, endpoint, email);
  keys.emplace("accountDeletionRequest", nullptr);
  RETURN_IF_ERROR(vault_.UpdateConfig(keys));
  return sync(ctx);
}

qb::Status Engine::enroll(const Context& ctx, API& a, const LoginState& login, const core::Access& access) {
  ASSIGN_OR_RETURN(const core::State snapshot, vault_.Snapshot());
  ASSIGN_OR_RETURN(std::string proof,
                   sign(access.secrets.root_secret,
                        json::Array{"enroll", login.account_id, access.envelope.vault_id, snapshot.device_id,
                                    snapshot.device_public, login.challenge}));
  ASSIGN_OR_RETURN(core::Box name, core::Seal(deviceNameBytes(device_info_), access.secrets.key,
                                              "device:" + snapshot.device_id));
  ASSIGN_OR_RETURN(std::string name_cipher, json::Marshal(std::move(name).ToJson()));
  const json::Value body(json::Object{{"id", snapshot.device_id},
                                      {"publicKey", snapshot.device_public},
                                      {"nameCipher", std::move(name_cipher)},
                                      {"proof", std::move(proof)}});
  return a.call(ctx, "POST", "/devices/enroll", login.token, &body);
}

Result<json::Object> Engine::AutoConnect(const Context& ctx, std::string_view endpoint, std::string_view email,
                                         std::string_view code, std::string_view pass) {
  MutexLock lock(mu_);
  return autoConnect(ctx, endpoint, email, code, "", pass);
}

Result<json::Object> Engine::PasswordConnect(const Context& ctx, std::string_view endpoint, std::string_view email,
                                             std::string_view code, std::string_view password,
                                             std::string_view pass) {
  MutexLock lock(mu_);
  return autoConnect(ctx, endpoint, email, code, password, pass);
}

Result<json::Object> Engine::autoConnect(const Context& ctx, std::string_view endpoint, std::string_view email,
                                         std::string_view code, std::string_view password, std::string_view pass) {
  ASSIGN_OR_RETURN(API a, API::NewAPI(endpoint));
  json::Value body(json::Object{{"code", std::string(code)}, {"email", std::string(email)}});
  std::string_view path = "/auth/verify";
  if (!password.empty()) {
    body.Set("password", std::string(password));
    if (code.empty()) path = "/auth/password";
  }
  auto login = PostLogin(ctx, a, path, body);
  if (!login) return std::unexpected(login.error());
  if (login->password_setup_required) {
    return json::Object{{"passwordSetupRequired", true}, {"verificationToken", login->verification_token}};
  }
  if (!Complete(*login)) return Fail(kIncompleteLogin);
  auto p = std::make_unique<PendingLogin>();
  p->login = std::move(*login);
  p->endpoint = std::string(endpoint);
  p->email = std::string(email);
  p->account_password = WipedString(std::string(password));
  pending_ = std::move(p);
  return continueConnect(ctx, *pending_, pass);
}

}  // namespace qb::sync
