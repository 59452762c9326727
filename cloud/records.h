#pragma once

#include "base/json/value.h"
#include "cloud/store.h"

namespace qb::cloud {

// The wire forms of stored records the service alone writes.
json::Value EventJson(const Event& event);
json::Value PairingJson(const PairingRequest& request);

}  // namespace qb::cloud
