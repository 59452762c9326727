#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include <openssl/types.h>

#include "base/error.h"
#include "base/secret.h"

namespace qb::sync {

// Size of the content key that a pair box wraps with RSA-OAEP.
inline constexpr size_t kPairContentKeySize = 32;

// An RSA-2048 key pair with public exponent 65537, as a new device holds it
// while it waits for approval.
// Thread contract: immutable after creation; safe to share read-only.
class PairingKey {
 public:
  // A fresh key pair.
  [[nodiscard]] static Result<PairingKey> Generate();
  // Reads a PKCS #1 DER private key; a key of another size or exponent
  // gives "配对密钥无效".
  [[nodiscard]] static Result<PairingKey> FromPkcs1(std::span<const uint8_t> der);

  // Standard base64 of the DER SubjectPublicKeyInfo of the public half.
  [[nodiscard]] Result<std::string> PublicKey() const;
  // The PKCS #1 DER encoding of the private key.
  [[nodiscard]] Result<SecretBytes> Pkcs1() const;
  // Unwraps an RSA-OAEP (SHA-256, MGF1 SHA-256, empty label) cipher text.
  [[nodiscard]] Result<SecretBytes> Unwrap(std::span<const uint8_t> wrapped) const;

 private:
  struct Free {
    void operator()(EVP_PKEY* key) const;
  };
  explicit PairingKey(EVP_PKEY* key) : key_(key, Free()) {}

  std::shared_ptr<EVP_PKEY> key_;
};

// Wraps `secret` with RSA-OAEP (SHA-256, MGF1 SHA-256, empty label) for the
// key in `public_key`, standard base64 of a DER SubjectPublicKeyInfo.
// Decoding errors are returned as they are; a key that is not RSA-2048
// with exponent 65537 gives "配对公钥无效".
[[nodiscard]] Result<std::string> WrapForPairingKey(std::string_view public_key, std::span<const uint8_t> secret);

}  // namespace qb::sync
