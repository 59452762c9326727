/*
 * Turns JSON values and hex credentials into lowercase SHA-256 hex digests, and compares two
 * digests in constant time when their lengths match.
 */
#include "agent/digest.h"

#include <sodium.h>

#include "base/json/writer.h"
#include "base/secret.h"
#include "base/sha256.h"

namespace qb::agent {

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
  // A length mismatch returns before comparing, so sodium_memcmp only ever reads inputs of equal
  // length.
  return a.size() == b.size() && sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace qb::agent
