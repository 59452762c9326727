#pragma once

#include "base/json/value.h"

namespace qb::sync {

// A session token that has not expired ("sessionExpires" below 1 means no
// known expiry).
bool SessionAuthorized(const json::Object& config);

// An authorised session with an account, an endpoint and a completed
// first sync.
bool CloudReady(const json::Object& config);

}  // namespace qb::sync
