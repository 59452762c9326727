/*
 * Provides shared inputs for pairing tests: a pairing key generated once and reused, an access
 * record with every member filled, freshly generated keys of other shapes encoded as base64
 * SubjectPublicKeyInfo plus private DER, and a pairing code reformatted as typed. The functions do
 * not depend on each other; only SharedPairingKey keeps state, in a function-local static.
 */
#include "sync/testing/pairing_fixtures.h"

#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <cctype>
#include <memory>
#include <stdexcept>
#include <vector>

#include "base/encoding.h"

namespace qb::sync::testing {

const PairingKey& SharedPairingKey() {
  // Generated on the first call only; C++ makes concurrent first callers wait for that single
  // initialisation, so every test in the program shares one key.
  static const PairingKey key = PairingKey::Generate().value();
  return key;
}

core::Access SampleAccess() {
  core::Access a;
  a.envelope = core::Envelope{1,
                              "vault-1",
                              Base64Encode(std::string(16, 's')),
                              3,
                              67108864,
                              Base64Encode(std::string(32, 'p')),
                              core::Box{Base64Encode(std::string(24, 'n')), Base64Encode(std::string(40, 'c'))},
                              core::Box{Base64Encode(std::string(24, 'm')), Base64Encode(std::string(40, 'd'))}};
  a.secrets.key = core::VaultKey::FromBase64(Base64Encode(std::string(32, 'k'))).value();
  // Copied from the envelope so that the secrets and the envelope carry the same root public key.
  a.secrets.root_public = a.envelope.root_public;
  a.secrets.root_secret = core::RootSecret::FromBase64(Base64Encode(std::string(64, 'r'))).value();
  a.secrets.epoch = 2;
  return a;
}

OtherKey MakeOtherKey(int bits, unsigned exponent) {
  EVP_PKEY* raw = nullptr;
  // A `bits` of 0 selects an EC P-256 key, and `exponent` is then not used.
  if (bits == 0) {
    raw = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
  } else {
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr),
                                                                   EVP_PKEY_CTX_free);
    std::unique_ptr<BIGNUM, decltype(&BN_free)> e(BN_new(), BN_free);
    BN_set_word(e.get(), exponent);
    // If any step fails, the function throws instead of returning a key; the context and exponent
    // are freed by their unique_ptrs either way.
    if (EVP_PKEY_keygen_init(ctx.get()) <= 0 || EVP_PKEY_CTX_set_rsa_keygen_bits(ctx.get(), bits) <= 0 ||
        EVP_PKEY_CTX_set1_rsa_keygen_pubexp(ctx.get(), e.get()) <= 0 || EVP_PKEY_generate(ctx.get(), &raw) <= 0) {
      throw std::runtime_error("test key generation failed");
    }
  }
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(raw, EVP_PKEY_free);
  // With a null output pointer, i2d_PUBKEY only returns the encoded length, which sizes the
  // buffer; the second call writes into it and advances `p`, so `p` is reset before the private
  // key is written.
  std::vector<uint8_t> spki(static_cast<size_t>(i2d_PUBKEY(key.get(), nullptr)));
  unsigned char* p = spki.data();
  i2d_PUBKEY(key.get(), &p);
  std::vector<uint8_t> private_der(static_cast<size_t>(i2d_PrivateKey(key.get(), nullptr)));
  p = private_der.data();
  i2d_PrivateKey(key.get(), &p);
  return OtherKey{Base64Encode(spki), std::move(private_der)};
}

std::string TypedPairingCode(const std::string& code) {
  std::string out;
  for (size_t i = 0; i < code.size(); ++i) {
    // A hyphen goes before every fourth character after the first: "ABCDEFGH1" becomes
    // "abcd-efgh-1", with no hyphen at either end.
    if (i > 0 && i % 4 == 0) out += '-';
    // The char is cast to unsigned char first because passing a negative char to tolower is
    // undefined.
    out += static_cast<char>(std::tolower(static_cast<unsigned char>(code[i])));
  }
  return out;
}

}  // namespace qb::sync::testing
