#pragma once

#include <string_view>

#include "base/error.h"
#include "base/json/value.h"
#include "core/model/operation.h"
#include "core/model/state.h"

namespace qb::core {

// The outgoing side of the operation log, shared by every feature that
// changes records. Callers run inside the vault's mutate and pass the state
// and the packet keys it gave them.

// The refusal of a packet beyond the 100,000-byte sync limit, recognised
// by identity (Error::Is).
const Error& ErrSyncLimit();

// Queues one packet carrying the record in the outbox (it does not store
// the record); fails with ErrSyncLimit beyond the sync limit.
[[nodiscard]] Status record(State& state, const PacketKeys& keys, std::string_view kind, const json::Value& clip);

// Stores the record under its id in the form the JSON round trip gives,
// and records it.
[[nodiscard]] Status store(State& state, const PacketKeys& keys, std::string_view kind, const json::Value& clip);

// Decrypts a packet of this vault (downloaded, or from the outbox).
[[nodiscard]] Result<Operation> decodeOperation(const PacketKeys& keys, const Packet& packet);

}  // namespace qb::core
