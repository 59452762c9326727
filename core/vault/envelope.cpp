/*
 * Creates, opens and rewraps a vault envelope. The vault secrets are serialized as JSON and sealed
 * twice: once under a key derived from a passphrase and salt, and once under a random recovery
 * key, each with a context built from the vault id. createEnvelope makes fresh secrets and both
 * boxes and returns the recovery key in base64. UnlockEnvelope opens either box and checks the
 * secrets against the envelope's public identity. The wrap functions replace only the password box
 * under a new salt and open it again before returning; ReadRecovery parses a recovery file and
 * unlocks through its recovery box.
 */
#include "core/vault/envelope.h"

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
// These four texts are the errors returned for a short local passphrase, a short account password,
// an oversized recovery file and a file that is not a recovery file.
constexpr char kInvalidLocalPassphrase[] = "本机安全密钥无效";
constexpr char kShortAccountPassword[] = "账户密码至少需要 8 位字符";
constexpr char kRecoveryTooLarge[] = "恢复文件过大";
constexpr char kNotRecoveryFile[] = "请选择 Vantrel 恢复文件";

// Makes a new random salt of kSaltSize bytes, stored as base64. UnlockEnvelope checks that it
// decodes back to kSaltSize.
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
  ASSIGN_OR_RETURN(const PasswordKey key, DerivePasswordKey(password, salt));
  // Sealing and opening build the same context from the vault id; UnlockEnvelope rebuilds it from
  // env.vault_id.
  return Seal(payload, key, PasswordContext(vault_id));
}

// The root secret's seed must give both halves of what is stored.
Status CheckSigningIdentity(const Secrets& s) {
  ASSIGN_OR_RETURN(const bool matches, SigningKeyMatches(s.root_secret, s.root_public));
  if (!matches) return Fail(kSigningMismatch);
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
  // Length is counted in code points, so a multi-byte character counts once.
  if (CountCodePoints(pass) < kMinPassphraseChars) return Fail(kShortPassphrase);
  ASSIGN_OR_RETURN(SigningPair<RootSecret> root, signingPair<RootSecret>());
  ASSIGN_OR_RETURN(VaultKey vault_key, VaultKey::Random());
  ASSIGN_OR_RETURN(const RecoveryKey recovery_secret, RecoveryKey::Random());
  ASSIGN_OR_RETURN(std::string salt, NewSalt());
  NewEnvelope out;
  out.secrets.key = std::move(vault_key);
  out.secrets.root_public = root.public_key;
  out.secrets.root_secret = std::move(root.secret_key);
  // The epoch starts at 1, and UnlockEnvelope refuses any epoch below 1.
  out.secrets.epoch = 1;
  ASSIGN_OR_RETURN(WipedString payload, Payload(out.secrets));
  ASSIGN_OR_RETURN(Box password_box, SealUnderPassword(payload.get(), pass, salt, vault_id));
  // Both boxes seal the same payload, so either key yields the same secrets.
  ASSIGN_OR_RETURN(Box recovery_box, Seal(payload.get(), recovery_secret, RecoveryContext(vault_id)));
  out.envelope = Envelope{1, std::string(vault_id), salt, kArgonOps, kArgonMemory, root.public_key,
                          std::move(password_box), std::move(recovery_box)};
  // The recovery key itself is not put in the envelope; it is returned in base64 for the caller to
  // keep.
  out.recovery_secret = recovery_secret.ExportBase64();
  return out;
}

Result<Secrets> UnlockEnvelope(const Envelope& env, std::string_view pass, bool recovery) {
  // Only version 1 with exactly the current Argon parameters is accepted. An envelope with other
  // costs is refused rather than opened with them.
  if (env.v != 1 || env.ops != kArgonOps || env.memory != kArgonMemory || env.vault_id.empty()) {
    return Fail(kUnsupportedParameters);
  }
  RETURN_IF_ERROR(keyBytes(env.salt, kSaltSize));
  // The recovery flag chooses which box to open and how pass is read: as a base64 recovery key, or
  // as a passphrase put through key derivation with the stored salt.
  Result<SecretBytes> plain = [&]() -> Result<SecretBytes> {
    if (recovery) {
      ASSIGN_OR_RETURN(const RecoveryKey key, RecoveryKey::FromBase64(pass));
      return Open(env.recovery, key, RecoveryContext(env.vault_id));
    }
    ASSIGN_OR_RETURN(const PasswordKey key, DerivePasswordKey(pass, env.salt));
    return Open(env.password, key, PasswordContext(env.vault_id));
  }();
  // Any failure to build the key or open the box becomes the same unlock error.
  if (!plain) return Fail(kUnableToUnlock);
  auto parsed = json::Parse(std::string_view(reinterpret_cast<const char*>(plain->data()), plain->size()),
                            json::ReadMode::kFirstValue);
  if (!parsed) return Fail(parsed.error());
  ASSIGN_OR_RETURN(Secrets secrets, Secrets::FromJson(*parsed));
  // The secrets must name the envelope's root public key, that key must have the right length, and
  // the stored seed must produce it.
  if (secrets.root_public != env.root_public || secrets.epoch < 1) return Fail(kIdentityMismatch);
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
  // out starts as a copy, so the recovery box and identity are kept. The new password box is
  // opened right away, so an envelope that would not unlock is never returned.
  RETURN_IF_ERROR(UnlockEnvelope(out, secret, false));
  return out;
}

Result<Envelope> wrapAccess(const Envelope& env, const Secrets& sec, std::string_view pass) {
  // A local passphrase needs kMinPassphraseChars code points and an account password needs
  // kMinAccountPasswordChars. Both then go through the same wrapping.
  if (CountCodePoints(pass) < kMinPassphraseChars) return Fail(kInvalidLocalPassphrase);
  return wrapEnvelopeWithSecret(env, sec, pass);
}

Result<Envelope> WrapEnvelopeForAccount(const Envelope& env, const Secrets& sec, std::string_view password) {
  if (CountCodePoints(password) < kMinAccountPasswordChars) return Fail(kShortAccountPassword);
  return wrapEnvelopeWithSecret(env, sec, password);
}

Result<Access> ReadRecovery(std::string_view text) {
  // The size is checked before any parsing.
  if (text.size() > kMaxRecoveryFileSize) return Fail(kRecoveryTooLarge);
  auto parsed = json::Parse(text, json::ReadMode::kExact);
  if (!parsed) return Fail(kNotRecoveryFile);
  auto fields = json::Fields::Of(*parsed);
  std::string format;
  std::string secret;
  // Every parse or field problem maps to the same not-a-recovery-file error. A missing envelope is
  // passed to Envelope::FromJson as a default value for it to judge.
  if (!fields || !fields->Get("format", format) || !fields->Get("recovery", secret) || format != kRecoveryFormat) {
    return Fail(kNotRecoveryFile);
  }
  const json::Value* env_value = fields->Raw("envelope");
  auto env = Envelope::FromJson(env_value == nullptr ? json::Value() : *env_value);
  if (!env) return Fail(kNotRecoveryFile);
  // Unlock failures keep their own error, unlike the format errors above. The recovery field is
  // read as the base64 recovery key.
  ASSIGN_OR_RETURN(Secrets secrets, UnlockEnvelope(*env, secret, true));
  return Access{std::move(*env), std::move(secrets)};
}

}  // namespace qb::core
