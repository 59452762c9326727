#pragma once

#include "base/json/value.h"
#include "core/vault/vault.h"
#include "sync/engine.h"

namespace qb::bridge {

// The host's view of the stored settings: defaults, the public keys as
// stored, and the computed members.
json::Value PublicConfig(const json::Object& config);

// The status report of vault and cloud connection; never fails.
json::Value StatusReport(const core::Vault& vault, const sync::Engine& engine);

}  // namespace qb::bridge
