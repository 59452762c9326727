/*
 * Checks a pairing public key in steps: bound the text, decode the base64, parse DER
 * SubjectPublicKeyInfo, then require RSA of 2048 bits with exponent 65537.
 */
#include "cloud/rsa_key.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include "base/encoding.h"

namespace qb::cloud {

bool IsPairingPublicKey(std::string_view base64_der) {
  constexpr size_t kMaxKeyText = 4096;
  // Bounds the work before decoding; the base64 of a 2048-bit RSA SubjectPublicKeyInfo is far
  // shorter than 4096 characters.
  if (base64_der.size() > kMaxKeyText) return false;
  auto der = Base64DecodePublic(base64_der);
  if (!der || der->empty()) return false;
  const unsigned char* p = der->data();
  EVP_PKEY* key = d2i_PUBKEY(nullptr, &p, static_cast<long>(der->size()));
  if (key == nullptr) return false;
  // p must stand at the end of the decoded bytes, so DER followed by trailing bytes is refused.
  bool ok = p == der->data() + der->size() && EVP_PKEY_get_base_id(key) == EVP_PKEY_RSA && EVP_PKEY_get_bits(key) == 2048;
  if (ok) {
    BIGNUM* e = nullptr;
    ok = EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_RSA_E, &e) == 1 && BN_is_word(e, 65537);
    // BN_free accepts null, so e is freed whether or not the query succeeded.
    BN_free(e);
  }
  EVP_PKEY_free(key);
  return ok;
}

}  // namespace qb::cloud
