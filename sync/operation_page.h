#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "base/error.h"
#include "core/vault/vault.h"
#include "sync/wire.h"

namespace qb::sync {

// The trusted devices of the account, by id: every device whose
// certificate verifies under the vault's root key (revoked ones included).
using TrustedDevices = std::map<std::string, CloudDevice>;

// What a downloaded row is checked against.
struct PageContext {
  const TrustedDevices& devices;
  std::string_view account;
  std::string_view vault_id;
  int64_t epoch = 0;
};

// Verifies the rows of one downloaded page in order (sender, epoch,
// signature, increasing cursor, asset list equal to the clip's parts) and
// merges those that pass into the vault in one save, moving `cursor` along.
// The first refused row ends the page: the rows before it stay applied and
// its refusal is returned.
[[nodiscard]] Status ApplyPage(core::Vault& vault, const PageContext& page_context, const OperationList& page,
                               int64_t& cursor);

}  // namespace qb::sync
