#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "base/json/value.h"
#include "core/crypto/records.h"

namespace qb::core {

inline constexpr char kRecoveryFormat[] = "dosvik-recovery-v1";
inline constexpr size_t kMaxRecoveryFileSize = 32768;
inline constexpr size_t kMinPassphraseChars = 16;
inline constexpr size_t kMinAccountPasswordChars = 8;

// An access bundle: an envelope with its opened secrets.
struct Access {
  Envelope envelope;
  Secrets secrets;

  json::Value ToJson() const;
};

// The user's recovery file: it opens the vault on its own.
struct RecoveryFile {
  std::string format;
  Envelope envelope;
  std::string recovery;

  json::Value ToJson() const;
};

struct NewEnvelope {
  Envelope envelope;
  Secrets secrets;
  std::string recovery_secret;
};

// Fresh root secrets sealed under a passphrase and a new recovery secret.
[[nodiscard]] Result<NewEnvelope> createEnvelope(std::string_view pass, std::string_view vault_id);

// Opens an envelope with a password, or with the recovery secret when
// `recovery` is set, and checks that the secrets belong to it.
[[nodiscard]] Result<Secrets> UnlockEnvelope(const Envelope& env, std::string_view pass, bool recovery);

// The same secrets under another password: new salt and password box, the
// recovery box kept; the result is proven by opening it.
[[nodiscard]] Result<Envelope> wrapEnvelopeWithSecret(const Envelope& env, const Secrets& sec, std::string_view secret);
// For a local passphrase (at least 16 characters).
[[nodiscard]] Result<Envelope> wrapAccess(const Envelope& env, const Secrets& sec, std::string_view pass);
// For an account password (at least 8 characters).
[[nodiscard]] Result<Envelope> WrapEnvelopeForAccount(const Envelope& env, const Secrets& sec, std::string_view password);

// Reads and opens a recovery file.
[[nodiscard]] Result<Access> ReadRecovery(std::string_view text);

}  // namespace qb::core
