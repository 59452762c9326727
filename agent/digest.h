#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "base/json/value.h"

namespace qb::agent {

// Lowercase hexadecimal SHA-256 (64 characters) of the standard JSON
// encoding of v (compact, map keys sorted, "<", ">" and "&" escaped).
// Fails only for a value JSON cannot spell (a non-finite number).
[[nodiscard]] Result<std::string> digest(const json::Value& v);

// digest of a credential text, i.e. of the credential in double quotes.
// The credential must already be known to be lowercase hexadecimal, whose
// JSON text needs no escaping; the quoted copy is wiped after hashing, so
// no unwiped copy of the secret outlives the call.
[[nodiscard]] std::string CredentialDigest(std::string_view hex_credential);

// Constant-time comparison of two digests.
[[nodiscard]] bool SameDigest(std::string_view a, std::string_view b);

}  // namespace qb::agent
