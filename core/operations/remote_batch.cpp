// Batch forms of the sync cycle's vault entry points: a page of downloaded
// operations and a run of acknowledged packets each cost one save of the
// whole state instead of one per operation.
#include <set>
#include <string_view>

#include "core/vault/vault.h"

namespace qb::core {

Status Vault::ApplyRemoteBatch(std::span<const RemoteOperation> operations) {
  size_t failed_at = operations.size();
  Status saved = mutate([&](State& state) -> Status {
    for (size_t i = 0; i < operations.size(); ++i) {
      Status applied = applyRemote(state, operations[i].operation, operations[i].cursor);
      if (!applied) {
        failed_at = i;
        return applied;
      }
    }
    return {};
  });
  if (saved || failed_at == operations.size() || failed_at == 0) return saved;
  // mutate put the whole run back; the operations before the failing one
  // merged cleanly and are saved on their own.
  const Status earlier = mutate([&](State& state) -> Status {
    for (size_t i = 0; i < failed_at; ++i) {
      RETURN_IF_ERROR(applyRemote(state, operations[i].operation, operations[i].cursor));
    }
    return {};
  });
  return earlier ? saved : earlier;
}

Status Vault::AcknowledgeBatch(std::span<const std::string> packet_ids) {
  const std::set<std::string_view> ids(packet_ids.begin(), packet_ids.end());
  return mutate([&ids](State& state) -> Status {
    std::erase_if(state.outbox, [&ids](const Packet& p) { return ids.contains(p.id); });
    return {};
  });
}

}  // namespace qb::core
