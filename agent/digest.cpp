#include "agent/digest.h"

#include <array>
#include <cstdint>

#include <sodium.h>

#include "base/encoding.h"
#include "base/json/writer.h"
#include "base/secret.h"

namespace qb::agent {
namespace {

std::string Sha256Hex(std::string_view bytes) {
  std::array<uint8_t, crypto_hash_sha256_BYTES> sum;
  crypto_hash_sha256(sum.data(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  return HexEncode(sum);
}

}  // namespace

Result<std::string> digest(const json::Value& v) {
  ASSIGN_OR_RETURN(std::string text, json::MarshalStandard(v));
  return Sha256Hex(text);
}

std::string CredentialDigest(std::string_view hex_credential) {
  WipedString quoted;
  quoted.get().reserve(hex_credential.size() + 2);
  quoted.get().append(1, '"').append(hex_credential).append(1, '"');
  return Sha256Hex(quoted.get());
}

bool SameDigest(std::string_view a, std::string_view b) {
  return a.size() == b.size() && sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace qb::agent
