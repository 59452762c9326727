#pragma once

#include <string_view>

#include "base/json/value.h"

namespace qb::cloud {

// Checks a signed statement: `signature` (base64) must be the Ed25519
// signature, by the key `public_key` (base64), of the canonical JSON text of
// `fields`. False also when the array does not encode.
bool VerifyStatement(std::string_view public_key, std::string_view signature, json::Array fields);

}  // namespace qb::cloud
