#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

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

// Merges one remote operation (already checked by the sync cycle) and
// sets the cursor to `cursor`, whether the operation wins or not.
[[nodiscard]] Status ApplyRemote(Vault& vault, const Operation& operation, int64_t cursor);

// Takes the packets with this id out of the outbox (none: not an error).
[[nodiscard]] Status Acknowledge(Vault& vault, std::string_view packet_id);

// A run of downloaded operations with their cursors, merged and saved
// together. When one fails, the ones before it are saved (cursor
// included) and its error is returned.
struct RemoteOperation {
  Operation operation;
  int64_t cursor = 0;
};
[[nodiscard]] Status ApplyRemoteBatch(Vault& vault, std::span<const RemoteOperation> operations);

// Takes the packets with these ids out of the outbox in one save.
[[nodiscard]] Status AcknowledgeBatch(Vault& vault, std::span<const std::string> packet_ids);

// ApplyRemote's merge on the state mutate gave.
[[nodiscard]] Status ApplyRemoteToState(State& state, const PacketKeys& keys, const Operation& operation, int64_t cursor);

}  // namespace qb::core
