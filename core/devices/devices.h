#pragma once

#include <string_view>

#include "base/error.h"
#include "base/json/value.h"
#include "core/vault/vault.h"

namespace qb::core {

// Custom device names, kept as hidden label records that travel through
// the operation log, and the identity object shown for a device.
// Thread contract: these functions take the vault's mutex only through its
// mutate and Query; they may be called from any thread.

// Gives a device of the account a custom name ("" removes it).
[[nodiscard]] Status RenameDevice(Vault& vault, std::string_view id, std::string_view name);

// What to show for a device; an empty object when locked or for "".
json::Value DeviceIdentity(const Vault& vault, std::string_view id);

}  // namespace qb::core
