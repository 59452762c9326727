#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/vault/envelope.h"
#include "sync/pairing_key.h"

namespace qb::sync::testing {

// One RSA-2048 key pair generated once per test program (generation takes
// a noticeable fraction of a second).
const PairingKey& SharedPairingKey();

// An access record with every member filled, as an approving device sends.
core::Access SampleAccess();

// A fresh key of another shape than pairing takes: an RSA key of `bits`
// bits with exponent `exponent`, or an EC P-256 key when `bits` is 0.
struct OtherKey {
  std::string public_key;       // base64 DER SubjectPublicKeyInfo
  std::vector<uint8_t> private_der;  // PKCS #1 for RSA
};
OtherKey MakeOtherKey(int bits, unsigned exponent);

// A pairing code as a person types it: lower case, in groups of four joined
// by hyphens.
std::string TypedPairingCode(const std::string& code);

}  // namespace qb::sync::testing
