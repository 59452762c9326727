#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "core/operations/operations.h"

// One operation at a time, for tests that set up or probe the operation log
// row by row; the sync cycle only ever uses the batch forms.
namespace qb::core::testing {

// Merges one remote operation and sets the cursor, saved on its own.
[[nodiscard]] inline Status ApplyRemote(Vault& vault, const Operation& operation, int64_t cursor) {
  const RemoteOperation one{operation, cursor};
  return ApplyRemoteBatch(vault, std::span(&one, 1));
}

// Takes the packets with this id out of the outbox (none: not an error).
[[nodiscard]] inline Status Acknowledge(Vault& vault, std::string packet_id) {
  return AcknowledgeBatch(vault, std::span(&packet_id, 1));
}

}  // namespace qb::core::testing
