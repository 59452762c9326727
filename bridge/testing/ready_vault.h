#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "base/json/value.h"
#include "bridge/background_loop.h"

namespace qb::bridge::testing {

// The settings a completed sign-in leaves in a vault: a session token
// without a known expiry, an account, the endpoint and a first sync done,
// so the library passes the cloud-ready gate.
json::Object CloudSession(std::string_view endpoint, std::string_view token = "test-token");

// Creates a vault with `passphrase` in `dir` and signs it in to `endpoint`
// as CloudSession does; the vault file is left locked for a client to open.
[[nodiscard]] Status MakeReadyVault(const std::string& dir, std::string_view passphrase, std::string_view endpoint);

// Background timing under which no pass runs within a test, a fuzzing run
// or a benchmark, so the only requests the cloud endpoint sees are those of
// the actions themselves.
inline constexpr LoopTiming kQuietLoop{std::chrono::hours(24), std::chrono::hours(24), std::chrono::seconds(12)};

// One request line: the members in canonical JSON.
std::string RequestLine(json::Object members);

}  // namespace qb::bridge::testing
