/*
 * Holds the RSA side of pairing with OpenSSL. A new device generates or reloads an RSA-2048 key,
 * publishes its public half as base64 DER, and unwraps the secret that an approving device wrapped
 * for it with WrapForPairingKey. Both directions build their context with OaepContext, which uses
 * SHA-256 for both the hash and MGF1, so the two sides agree on the padding settings. Keys read
 * from outside, private or public, must be RSA-2048 with exponent 65537 and must fill their DER
 * bytes exactly.
 */
#include "sync/pairing_key.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include "base/encoding.h"
#include "sync/messages.h"

namespace qb::sync {
namespace {

// Both the generated key and every key read in are held to this size.
constexpr int kModulusBits = 2048;
constexpr unsigned long kPublicExponent = 65537;
// A DER SubjectPublicKeyInfo of an RSA-2048 key takes 294 bytes; far longer
// texts are refused before they are decoded.
constexpr size_t kMaxPublicKeyText = 4096;

constexpr char kGenerationFailed[] = "RSA key generation failed";
constexpr char kInvalidPublicDer[] = "invalid DER public key";
constexpr char kInvalidPrivateDer[] = "invalid PKCS #1 private key";
constexpr char kEncodingFailed[] = "RSA key encoding failed";
constexpr char kEncryptFailed[] = "RSA-OAEP encryption failed";
constexpr char kDecryptFailed[] = "RSA-OAEP decryption failed";

using PkeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using PkeyCtxPtr = std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)>;

// Checks the key type, the modulus size and the public exponent. e is freed on every path; BN_free
// accepts the null that remains when the parameter can't be read.
bool IsRsa2048WithF4(EVP_PKEY* key) {
  if (EVP_PKEY_get_base_id(key) != EVP_PKEY_RSA || EVP_PKEY_get_bits(key) != kModulusBits) return false;
  BIGNUM* e = nullptr;
  const bool ok = EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_RSA_E, &e) == 1 && BN_is_word(e, kPublicExponent);
  BN_free(e);
  return ok;
}

// An RSA-OAEP context over `key` with SHA-256 as hash and for MGF1 and the
// empty label, set up by `init` for encryption or decryption.
Result<PkeyCtxPtr> OaepContext(EVP_PKEY* key, int (*init)(EVP_PKEY_CTX*), const char* failure) {
  PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr), EVP_PKEY_CTX_free);
  // A failure at any step frees the context through PkeyCtxPtr and reports the caller's message,
  // so encryption and decryption keep their own error texts.
  if (!ctx || init(ctx.get()) <= 0 || EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_OAEP_PADDING) <= 0 ||
      EVP_PKEY_CTX_set_rsa_oaep_md(ctx.get(), EVP_sha256()) <= 0 ||
      EVP_PKEY_CTX_set_rsa_mgf1_md(ctx.get(), EVP_sha256()) <= 0) {
    return Fail(failure);
  }
  return ctx;
}

}  // namespace

// The deleter of the shared pointer, so every copy of a PairingKey shares one EVP_PKEY, which is
// freed with the last copy.
void PairingKey::Free::operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }

Result<PairingKey> PairingKey::Generate() {
  // The default public exponent of RSA generation is 65537.
  EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<size_t>(kModulusBits));
  // EVP_PKEY_Q_keygen returns an owned key or null; no exponent check is made here.
  if (key == nullptr) return Fail(kGenerationFailed);
  return PairingKey(key);
}

Result<PairingKey> PairingKey::FromPkcs1(std::span<const uint8_t> der) {
  const unsigned char* p = der.data();
  // d2i_PrivateKey advances p past what it parsed. A p short of the end means bytes follow the
  // key, and they are refused like a parse failure.
  PkeyPtr key(d2i_PrivateKey(EVP_PKEY_RSA, nullptr, &p, static_cast<long>(der.size())), EVP_PKEY_free);
  if (!key || p != der.data() + der.size()) return Fail(kInvalidPrivateDer);
  // A well-formed key of another size or exponent gets the separate "invalid key" error rather
  // than the DER one.
  if (!IsRsa2048WithF4(key.get())) return Fail(kInvalidPairingPrivateKey);
  // release hands ownership to the PairingKey, whose Free deleter frees the key.
  return PairingKey(key.release());
}

Result<std::string> PairingKey::PublicKey() const {
  // The first call, with no buffer, returns the encoded length; the second writes and must write
  // exactly that many bytes.
  const int length = i2d_PUBKEY(key_.get(), nullptr);
  if (length <= 0) return Fail(kEncodingFailed);
  std::vector<uint8_t> der(static_cast<size_t>(length));
  unsigned char* p = der.data();
  if (i2d_PUBKEY(key_.get(), &p) != length) return Fail(kEncodingFailed);
  return Base64Encode(der);
}

Result<SecretBytes> PairingKey::Pkcs1() const {
  // For an RSA key the traditional private-key form is PKCS #1.
  const int length = i2d_PrivateKey(key_.get(), nullptr);
  if (length <= 0) return Fail(kEncodingFailed);
  SecretBytes der(static_cast<size_t>(length));
  unsigned char* p = der.data();
  if (i2d_PrivateKey(key_.get(), &p) != length) return Fail(kEncodingFailed);
  return der;
}

Result<SecretBytes> PairingKey::Unwrap(std::span<const uint8_t> wrapped) const {
  ASSIGN_OR_RETURN(PkeyCtxPtr ctx, OaepContext(key_.get(), EVP_PKEY_decrypt_init, kDecryptFailed));
  size_t length = 0;
  // The size query gives the largest possible plain-text length; the second call reports the real
  // length, and the buffer is shrunk to it.
  if (EVP_PKEY_decrypt(ctx.get(), nullptr, &length, wrapped.data(), wrapped.size()) <= 0) {
    return Fail(kDecryptFailed);
  }
  SecretBytes out(length);
  if (EVP_PKEY_decrypt(ctx.get(), out.data(), &length, wrapped.data(), wrapped.size()) <= 0) {
    return Fail(kDecryptFailed);
  }
  out.resize(length);
  return out;
}

Result<std::string> WrapForPairingKey(std::string_view public_key, std::span<const uint8_t> secret) {
  // The length is checked before base64 decoding, so an oversized text is never decoded.
  if (public_key.size() > kMaxPublicKeyText) return Fail(kInvalidPairingPublicKey);
  ASSIGN_OR_RETURN(std::vector<uint8_t> der, Base64Decode(public_key));
  const unsigned char* p = der.data();
  PkeyPtr key(d2i_PUBKEY(nullptr, &p, static_cast<long>(der.size())), EVP_PKEY_free);
  // As in FromPkcs1, trailing bytes after the SubjectPublicKeyInfo are refused.
  if (!key || p != der.data() + der.size()) return Fail(kInvalidPublicDer);
  if (!IsRsa2048WithF4(key.get())) return Fail(kInvalidPairingPublicKey);
  ASSIGN_OR_RETURN(PkeyCtxPtr ctx, OaepContext(key.get(), EVP_PKEY_encrypt_init, kEncryptFailed));
  size_t length = 0;
  // Same two-call pattern as Unwrap: first the size, then the cipher text, trimmed to the length
  // actually written.
  if (EVP_PKEY_encrypt(ctx.get(), nullptr, &length, secret.data(), secret.size()) <= 0) return Fail(kEncryptFailed);
  std::vector<uint8_t> wrapped(length);
  if (EVP_PKEY_encrypt(ctx.get(), wrapped.data(), &length, secret.data(), secret.size()) <= 0) {
    return Fail(kEncryptFailed);
  }
  wrapped.resize(length);
  return Base64Encode(wrapped);
}

}  // namespace qb::sync
