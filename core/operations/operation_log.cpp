// The outgoing side of the operation log as the sync cycle sees it: packets
// read back, and retired once the cloud service has them.
#include "core/model/outbox.h"
#include "core/operations/operations.h"

namespace qb::core {

Result<Operation> DecodeOperation(const Vault& vault, const Packet& packet) {
  return vault.Query(
      [&packet](const State&, const VaultScope& scope) { return decodeOperation(scope.keys, packet); });
}

Status Acknowledge(Vault& vault, std::string_view packet_id) {
  return vault.mutate([packet_id](State& state) -> Status {
    state.RemovePackets([packet_id](const Packet& p) { return p.id == packet_id; });
    return {};
  });
}

}  // namespace qb::core
