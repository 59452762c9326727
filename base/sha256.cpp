#include "base/sha256.h"

#include <openssl/evp.h>
#include <openssl/sha.h>
#include <sodium.h>

#include "base/encoding.h"

namespace qb {

std::string Sha256Hex(std::string_view data) {
  // OpenSSL's SHA-256 uses the processor's SHA instructions where they
  // exist (about four times libsodium's portable code), which bounds how
  // fast attachments are stored and verified.
  // EVP_Digest fails only when OpenSSL cannot allocate its context; the
  // portable code gives the same digest then.
  uint8_t digest[SHA256_DIGEST_LENGTH];
  unsigned int length = 0;
  if (EVP_Digest(data.data(), data.size(), digest, &length, EVP_sha256(), nullptr) != 1) {
    crypto_hash_sha256(digest, reinterpret_cast<const uint8_t*>(data.data()), data.size());
  }
  return HexEncode(digest);
}

}  // namespace qb
