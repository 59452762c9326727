#pragma once

#include <string_view>

namespace qb::cloud {

// True when `base64_der` is standard base64 of a DER SubjectPublicKeyInfo
// holding an RSA key of 2048 bits with the public exponent 65537.
bool IsPairingPublicKey(std::string_view base64_der);

}  // namespace qb::cloud
