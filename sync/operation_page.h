#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "core/model/operation.h"
#include "core/operations/operations.h"
#include "core/vault/vault.h"
#include "sync/wire.h"

namespace qb::sync {

// The trusted devices of the account, by id: every device whose
// certificate verifies under the vault's root key (revoked ones included).
using TrustedDevices = std::map<std::string, DeviceRecord>;

// What a downloaded row is checked against.
struct PageContext {
  const TrustedDevices& devices;
  std::string_view account;
  std::string_view vault_id;
  int64_t epoch = 0;
};

// The rows of one page that passed the checks, in log order, up to the
// first refused row, and that row's refusal (success when none was).
struct CheckedRows {
  std::vector<core::RemoteOperation> passed;
  Status refused;
  int64_t cursor = 0;  // the last passed row's cursor, or the one given
};

// Checks the rows of a downloaded page in order: sender, epoch, signature,
// increasing cursor, the packet opened with `keys`, asset list equal to the
// clip's parts. Signatures and packets are checked on every core, since
// each row's checks stand alone; which row is refused first, and with which
// refusal, is as if they were checked one after another.
[[nodiscard]] CheckedRows CheckPage(const PageContext& page_context, const core::PacketKeys& keys,
                                    const OperationList& page, int64_t cursor);

// Checks one downloaded page and merges the rows that pass into the vault
// in one save, moving `cursor` along. The first refused row ends the page:
// the rows before it stay applied and its refusal is returned.
[[nodiscard]] Status ApplyPage(core::Vault& vault, const PageContext& page_context, const OperationList& page,
                               int64_t& cursor);

}  // namespace qb::sync
