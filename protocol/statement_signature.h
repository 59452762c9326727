#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "base/json/value.h"
#include "core/crypto/keys.h"

namespace qb::protocol {

// Signs the canonical JSON text of a statement (an array of strings,
// integers and lists of strings) with a device's or the vault's root
// Ed25519 secret; the base64 signature.
[[nodiscard]] Result<std::string> SignStatement(const core::SigningKey& secret, const json::Array& fields);

// Checks a statement's signature with a public key (base64 of 32 bytes);
// false also when the statement cannot be encoded.
bool VerifyStatement(std::string_view public_key, std::string_view signature, const json::Array& fields);

}  // namespace qb::protocol
