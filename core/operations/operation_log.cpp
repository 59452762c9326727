// Packets of the operation log read back: downloaded ones and those of the
// outbox.
#include "core/model/outbox.h"
#include "core/operations/operations.h"

namespace qb::core {

Result<Operation> DecodeOperation(const Vault& vault, const Packet& packet) {
  return vault.Query(
      [&packet](const State&, const VaultScope& scope) { return decodeOperation(scope.keys, packet); });
}

}  // namespace qb::core
