#pragma once

#include <string_view>

#include "base/json/value.h"

namespace qb::sync {

// What the status report and the host's gates tell from the settings. They
// answer yes or no, so a setting of the wrong type counts as absent here;
// the cloud operations read the settings typed (SyncSettings).

// A configuration member, or nullptr.
const json::Value* ConfigMember(const json::Object& config, std::string_view key);

// A session token that has not expired ("sessionExpires" below 1 means no
// known expiry).
bool SessionAuthorized(const json::Object& config);

// An authorised session with an account, an endpoint and a completed
// first sync.
bool CloudReady(const json::Object& config);

}  // namespace qb::sync
