#include "core/vault/envelope.h"

#include <sodium.h>

#include "base/encoding.h"
#include "base/json/decode.h"
#include "base/json/reader.h"
#include "base/json/writer.h"
#include "base/random.h"
#include "base/utf8.h"
#include "core/crypto/crypto.h"
#include "core/crypto/seal_contexts.h"

namespace qb::core {
namespace {

constexpr char kShortPassphrase[] = "passphrase must contain at least 16 characters";
constexpr char kUnsupportedParameters[] = "unsupported envelope parameters";
constexpr char kUnableToUnlock[] = "unable to unlock vault";
constexpr char kIdentityMismatch[] = "envelope identity mismatch";
constexpr char kSigningMismatch[] = "envelope signing identity mismatch";
constexpr char kInvalidLocalPassphrase[] = "本机安全密钥无效";
constexpr char kShortAccountPassword[] = "账户密码至少需要 8 位字符";
constexpr char kRecoveryTooLarge[] = "恢复文件过大";
constexpr char kNotRecoveryFile[] = "请选择 Vantrel 恢复文件";

Result<std::string> NewSalt() {
  uint8_t salt[kSaltSize];
  RETURN_IF_ERROR(RandomBytes(salt));
  return Base64Encode(salt);
}

// The canonical JSON of the secrets, wiped when dropped.
Result<WipedString> Payload(const Secrets& sec) {
  ASSIGN_OR_RETURN(std::string text, json::Marshal(sec.ToJson()));
  return WipedString(std::move(text));
}

Result<Box> SealUnderPassword(std::string_view payload, std::string_view password, std::string_view salt,
                              std::string_view vault_id) {
  ASSIGN_OR_RETURN(std::string derived, DerivePasswordKey(password, salt));
  WipedString key(std::move(derived));
  return Seal(payload, key.get(), PasswordContext(vault_id));
}

// Derives the Ed25519 key from the root secret's seed and compares both
// halves with what is stored.
Status CheckSigningIdentity(const Secrets& s) {
  ASSIGN_OR_RETURN(SecretBytes secret, keyBytes(s.root_secret, kSecretKeySize));
  SecretBytes derived(crypto_sign_SECRETKEYBYTES);
  uint8_t pub[crypto_sign_PUBLICKEYBYTES];
  crypto_sign_seed_keypair(pub, derived.data(), secret.data());
  if (sodium_memcmp(derived.data(), secret.data(), derived.size()) != 0 || Base64Encode(pub) != s.root_public) {
    return Fail(kSigningMismatch);
  }
  return {};
}

}  // namespace

json::Value Access::ToJson() const {
  return json::RecordBuilder().Add("envelope", envelope.ToJson()).Add("secrets", secrets.ToJson()).Build();
}

json::Value RecoveryFile::ToJson() const {
  return json::RecordBuilder().Add("format", format).Add("envelope", envelope.ToJson()).Add("recovery", recovery).Build();
}

Result<NewEnvelope> createEnvelope(std::string_view pass, std::string_view vault_id) {
  if (CountCodePoints(pass) < kMinPassphraseChars) return Fail(kShortPassphrase);
  ASSIGN_OR_RETURN(SigningPair root, signingPair());
  ASSIGN_OR_RETURN(std::string vault_key, randomKey());
  ASSIGN_OR_RETURN(std::string recovery_secret, randomKey());
  ASSIGN_OR_RETURN(std::string salt, NewSalt());
  NewEnvelope out;
  out.secrets.key = std::move(vault_key);
  out.secrets.root_public = root.public_key;
  out.secrets.root_secret = std::move(root.secret_key);
  out.secrets.epoch = 1;
  ASSIGN_OR_RETURN(WipedString payload, Payload(out.secrets));
  ASSIGN_OR_RETURN(Box password_box, SealUnderPassword(payload.get(), pass, salt, vault_id));
  ASSIGN_OR_RETURN(Box recovery_box, Seal(payload.get(), recovery_secret, RecoveryContext(vault_id)));
  out.envelope = Envelope{1, std::string(vault_id), salt, kArgonOps, kArgonMemory, root.public_key,
                          std::move(password_box), std::move(recovery_box)};
  out.recovery_secret = std::move(recovery_secret);
  return out;
}

Result<Secrets> UnlockEnvelope(const Envelope& env, std::string_view pass, bool recovery) {
  if (env.v != 1 || env.ops != kArgonOps || env.memory != kArgonMemory || env.vault_id.empty()) {
    return Fail(kUnsupportedParameters);
  }
  RETURN_IF_ERROR(keyBytes(env.salt, kSaltSize));
  Result<SecretBytes> plain = [&]() -> Result<SecretBytes> {
    if (recovery) return Open(env.recovery, pass, RecoveryContext(env.vault_id));
    ASSIGN_OR_RETURN(std::string derived, DerivePasswordKey(pass, env.salt));
    WipedString key(std::move(derived));
    return Open(env.password, key.get(), PasswordContext(env.vault_id));
  }();
  if (!plain) return Fail(kUnableToUnlock);
  auto parsed = json::Parse(std::string_view(reinterpret_cast<const char*>(plain->data()), plain->size()),
                            json::ReadMode::kFirstValue);
  if (!parsed) return Fail(parsed.error());
  ASSIGN_OR_RETURN(Secrets secrets, Secrets::FromJson(*parsed));
  if (secrets.root_public != env.root_public || secrets.epoch < 1) return Fail(kIdentityMismatch);
  RETURN_IF_ERROR(keyBytes(secrets.key, kKeySize));
  RETURN_IF_ERROR(keyBytes(secrets.root_public, kPublicKeySize));
  RETURN_IF_ERROR(CheckSigningIdentity(secrets));
  return secrets;
}

Result<Envelope> wrapEnvelopeWithSecret(const Envelope& env, const Secrets& sec, std::string_view secret) {
  ASSIGN_OR_RETURN(std::string salt, NewSalt());
  ASSIGN_OR_RETURN(WipedString payload, Payload(sec));
  Envelope out = env;
  out.salt = std::move(salt);
  out.ops = kArgonOps;
  out.memory = kArgonMemory;
  ASSIGN_OR_RETURN(out.password, SealUnderPassword(payload.get(), secret, out.salt, out.vault_id));
  RETURN_IF_ERROR(UnlockEnvelope(out, secret, false));
  return out;
}

Result<Envelope> wrapAccess(const Envelope& env, const Secrets& sec, std::string_view pass) {
  if (CountCodePoints(pass) < kMinPassphraseChars) return Fail(kInvalidLocalPassphrase);
  return wrapEnvelopeWithSecret(env, sec, pass);
}

Result<Envelope> WrapEnvelopeForAccount(const Envelope& env, const Secrets& sec, std::string_view password) {
  if (CountCodePoints(password) < kMinAccountPasswordChars) return Fail(kShortAccountPassword);
  return wrapEnvelopeWithSecret(env, sec, password);
}

Result<Access> ReadRecovery(std::string_view text) {
  if (text.size() > kMaxRecoveryFileSize) return Fail(kRecoveryTooLarge);
  auto parsed = json::Parse(text, json::ReadMode::kExact);
  if (!parsed) return Fail(kNotRecoveryFile);
  auto fields = json::Fields::Of(*parsed);
  std::string format;
  std::string secret;
  if (!fields || !fields->Get("format", format) || !fields->Get("recovery", secret) || format != kRecoveryFormat) {
    return Fail(kNotRecoveryFile);
  }
  const json::Value* env_value = fields->Raw("envelope");
  auto env = Envelope::FromJson(env_value == nullptr ? json::Value() : *env_value);
  if (!env) return Fail(kNotRecoveryFile);
  ASSIGN_OR_RETURN(Secrets secrets, UnlockEnvelope(*env, secret, true));
  return Access{std::move(*env), std::move(secrets)};
}

}  // namespace qb::core
