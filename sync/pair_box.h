#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "base/json/value.h"
#include "core/vault/envelope.h"
#include "sync/pairing_key.h"

namespace qb::sync {

// Longest pair box text openPair reads.
inline constexpr size_t kMaxPairBoxLength = 65536;

// Seals the canonical JSON of `payload` for the owner of `public_key`
// (base64 DER SubjectPublicKeyInfo of an RSA-2048 key, exponent 65537): a
// fresh AES-256-GCM content key wrapped with RSA-OAEP, a 12-byte nonce, and
// "dosvik-pair-v1:" + `id` as additional data. Returns the pair box text
// {"key", "nonce", "cipher"}.
[[nodiscard]] Result<std::string> sealPair(std::string_view public_key, std::string_view id,
                                           const json::Value& payload);

// Opens a pair box made for request `id`: its plaintext.
[[nodiscard]] Result<SecretBytes> OpenPairText(const PairingKey& key, std::string_view id, std::string_view payload);

// Opens a pair box made for request `id` and reads its plaintext as an
// access record.
[[nodiscard]] Result<core::Access> openPair(const PairingKey& key, std::string_view id, std::string_view payload);

}  // namespace qb::sync
