#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/json/value.h"

namespace qb::sync {

// Reads a configuration number: integers as they are, binary floating
// point truncated, decimal text parsed as a 64-bit integer (0 when it does
// not parse), anything else 0.
int64_t number(const json::Value* x);

// A configuration member, or nullptr.
const json::Value* ConfigMember(const json::Object& config, std::string_view key);
// A configuration text; any other value (or none) reads as "".
std::string ConfigText(const json::Object& config, std::string_view key);

// A session token that has not expired ("sessionExpires" below 1 means no
// known expiry).
bool SessionAuthorized(const json::Object& config);

// An authorised session with an account, an endpoint and a completed
// first sync.
bool CloudReady(const json::Object& config);

}  // namespace qb::sync
