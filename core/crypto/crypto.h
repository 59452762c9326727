#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/secret.h"
#include "core/crypto/keys.h"
#include "core/crypto/records.h"
#include "core/crypto/seal_contexts.h"

namespace qb::core {

// Sizes of the other raw material; texts carry them as padded base64.
constexpr size_t kNonceSize = 24;
constexpr size_t kSaltSize = 16;
constexpr size_t kPublicKeySize = 32;
constexpr size_t kSignatureSize = 64;
constexpr size_t kTagSize = 16;
// Cipher texts longer than this are refused before anything is decoded.
constexpr size_t kMaxCipherTextLength = 67108864;

// Argon2id parameters of every password box.
constexpr int64_t kArgonOps = 3;
constexpr int64_t kArgonMemory = 67108864;

// A version-4 UUID in lowercase text form.
[[nodiscard]] Result<std::string> newID();

// A fresh Ed25519 key pair: the public key as base64 of 32 bytes and the
// secret in the role `Key` (DeviceSigningKey or RootSecret).
template <typename Key>
struct SigningPair {
  std::string public_key;
  Key secret_key;
};
// Made for DeviceSigningKey and RootSecret in crypto.cpp.
template <typename Key>
[[nodiscard]] Result<SigningPair<Key>> signingPair();
// Whether the secret's seed gives the secret itself and this public key
// (base64): the pair is whole and belongs together. Fails for an empty key.
[[nodiscard]] Result<bool> SigningKeyMatches(const SigningKey& secret, std::string_view public_key);

// XChaCha20-Poly1305 under a cipher key, with "quenbrook:v1:" + context as
// associated data, so a box opens only in the role it was made for.
[[nodiscard]] Result<Box> Seal(std::span<const uint8_t> plain, const CipherKey& key, const SealContext& context);
[[nodiscard]] Result<Box> Seal(std::string_view plain, const CipherKey& key, const SealContext& context);
[[nodiscard]] Result<SecretBytes> Open(const Box& box, const CipherKey& key, const SealContext& context);
// Seals the raw bytes of a key under another (the local key and item keys
// under the vault key); Open gives them back for the role's FromBytes.
[[nodiscard]] Result<Box> SealKey(const CipherKey& sealed, const CipherKey& key, const SealContext& context);
// Open in two steps, for a large box read where its text lies: the cipher
// text is decoded into a frame behind room for the nonce, so the text can
// be dropped before anything else is made, and the frame is then opened in
// place with the box's nonce. The box's text, its bytes and the plaintext
// never exist side by side. The plaintext is frame[kNonceSize, size -
// kTagSize); the frame wipes itself when dropped. Together they agree with
// Open.
[[nodiscard]] Result<SecretBytes> CipherFrame(std::string_view cipher);
[[nodiscard]] Status OpenCipherFrame(SecretBytes& frame, std::string_view nonce, const CipherKey& key,
                                     const SealContext& context);

// The same cipher on raw bytes, for bulk content stored outside JSON. A
// frame is the 24-byte nonce, then the cipher text with its 16-byte tag.
constexpr size_t kFrameOverhead = kNonceSize + kTagSize;
// Seals frame[24, 24 + plain_length) in place: draws the nonce into the
// first 24 bytes and leaves the cipher text and tag after it, so no
// plaintext remains. `frame` holds at least plain_length + 40 bytes.
[[nodiscard]] Status SealFrame(std::span<uint8_t> frame, size_t plain_length, const CipherKey& key,
                               const SealContext& context);
// Opens a whole frame in place: on success the plaintext, frame.size() - 40
// bytes, lies behind the nonce and is returned as a view into the frame
// (the caller wipes it); on failure the frame holds no plaintext.
[[nodiscard]] Result<std::span<uint8_t>> OpenFrame(std::span<uint8_t> frame, const CipherKey& key,
                                                   const SealContext& context);

// Appends the canonical JSON of the Box holding this nonce and cipher text
// ({"nonce","cipher"}) to `out`, base64-encoding the cipher text a bounded
// piece at a time: whenever `out` holds a piece it goes to `emit` and `out`
// is emptied. The end of the box text stays in `out` for the caller.
[[nodiscard]] Status EmitBoxJson(std::span<const uint8_t> nonce, std::span<const uint8_t> cipher, std::string& out,
                                 const std::function<Status(std::string_view)>& emit);

// Pure Ed25519 over the message bytes; the signature and public key are
// base64.
[[nodiscard]] Result<std::string> Sign(std::string_view message, const SigningKey& secret_key);
bool Verify(std::string_view message, std::string_view signature, std::string_view public_key);

// The password box key: Argon2id (3 passes, 64 MiB, 1 lane, 32 bytes) over
// the password exactly as given and the base64 salt.
[[nodiscard]] Result<PasswordKey> DerivePasswordKey(std::string_view password, std::string_view salt);

}  // namespace qb::core
