#pragma once

#include <cstdint>
#include <string>

#include "base/error.h"
#include "base/secret.h"
#include "core/model/operation.h"
#include "core/vault/vault.h"
#include "sync/api.h"
#include "sync/settings.h"

namespace qb::sync {

// This device's keys as its vault holds them.
struct DeviceKeys {
  std::string id;
  std::string public_key;  // Ed25519, base64 of 32 bytes
  core::DeviceSigningKey secret;
};

// The vault this device's library belongs to: what opens its packets and
// what certifies its devices.
struct VaultKeys {
  std::string id;
  std::string root_public;
  core::VaultKey key;
  int64_t epoch = 0;

  core::PacketKeys packet_keys() const { return core::PacketKeys{key, id, epoch}; }
};

// What one cloud operation reads of the vault, in one Query: the typed
// session settings, this device's keys and the vault's keys. Whether the
// session is usable is the operation's to judge.
struct StoredSession {
  SyncSettings settings;
  DeviceKeys device;
  VaultKeys vault;

  // "vault is locked", or the error of a setting of the wrong type.
  [[nodiscard]] static Result<StoredSession> Read(const core::Vault& vault);
};

// A signed-in device's session for one operation: what it read of the
// vault and a client of the session's endpoint that signs as this device.
// Built once per operation and passed down whole.
// Thread contract: not safe for concurrent use; it belongs to the one
// operation that opened it.
struct DeviceSession {
  StoredSession stored;
  API api;

  // Fails for an endpoint the client refuses.
  [[nodiscard]] static Result<DeviceSession> Open(StoredSession stored);

  const std::string& token() const { return stored.settings.token; }
  const std::string& account() const { return stored.settings.account_id; }
  const DeviceKeys& device() const { return stored.device; }
  const VaultKeys& vault() const { return stored.vault; }
};

}  // namespace qb::sync
