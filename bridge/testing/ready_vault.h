#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "base/json/value.h"

namespace qb::bridge::testing {

// The settings a completed sign-in leaves in a vault: a session token
// without a known expiry, an account, the endpoint and a first sync done,
// so the library passes the cloud-ready gate.
json::Object CloudSession(std::string_view endpoint);

// Creates a vault with `passphrase` in `dir` and signs it in to `endpoint`
// as CloudSession does; the vault file is left locked for a client to open.
[[nodiscard]] Status MakeReadyVault(const std::string& dir, std::string_view passphrase, std::string_view endpoint);

// One request line: the members in canonical JSON.
std::string RequestLine(json::Object members);

}  // namespace qb::bridge::testing
