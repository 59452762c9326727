#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "base/error.h"
#include "core/model/operation.h"
#include "core/model/state.h"
#include "core/vault/vault.h"

namespace qb::core {

// The operation log as the sync cycle uses it: reading packets, merging
// downloaded operations and retiring acknowledged packets. Each change is
// one mutate; every failure leaves the vault as it was.
// Thread contract: these functions take the vault's mutex only through its
// mutate and Query; they may be called from any thread.

// Decrypts a packet of this vault (downloaded, or from the outbox).
[[nodiscard]] Result<Operation> DecodeOperation(const Vault& vault, const Packet& packet);

// A run of downloaded operations (already checked by the sync cycle) with
// their cursors, merged and saved together; each sets the cursor to its own,
// whether the operation wins or not. When one fails, the ones before it are
// saved (cursor included) and its error is returned.
struct RemoteOperation {
  Operation operation;
  int64_t cursor = 0;
};
[[nodiscard]] Status ApplyRemoteBatch(Vault& vault, std::span<const RemoteOperation> operations);

// Takes the packets with these ids out of the outbox in one save (an id
// not there is not an error).
[[nodiscard]] Status AcknowledgeBatch(Vault& vault, std::span<const std::string> packet_ids);

// The merge of one operation on the state mutate gave.
[[nodiscard]] Status ApplyRemoteToState(State& state, const PacketKeys& keys, const Operation& operation, int64_t cursor);

}  // namespace qb::core
