// The sync cycle's changes of the operation log: a page of downloaded
// operations and a run of acknowledged packets, each in one save of the
// whole state.
#include <set>
#include <string_view>

#include "core/operations/operations.h"

namespace qb::core {

Status ApplyRemoteBatch(Vault& vault, std::span<const RemoteOperation> operations) {
  Status refused;
  const Status saved = vault.mutate([&](State& state, const VaultScope& scope) -> Status {
    for (size_t i = 0; i < operations.size(); ++i) {
      const State::Savepoint before = state.MarkSavepoint();
      refused = ApplyRemoteToState(state, scope.keys, operations[i].operation, operations[i].cursor);
      if (refused) continue;
      // Nothing merged: nothing to save.
      if (i == 0) return refused;
      // The refused operation is undone on its own; the ones before it
      // merged cleanly and are saved with their cursor in this same save.
      state.RollBackTo(before);
      return {};
    }
    return {};
  });
  if (!saved) return saved;
  return refused;
}

Status AcknowledgeBatch(Vault& vault, std::span<const std::string> packet_ids) {
  const std::set<std::string_view> ids(packet_ids.begin(), packet_ids.end());
  return vault.mutate([&ids](State& state) -> Status {
    state.RemovePackets([&ids](const Packet& p) { return ids.contains(p.id); });
    return {};
  });
}

}  // namespace qb::core
