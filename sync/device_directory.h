#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/json/value.h"
#include "core/vault/vault.h"
#include "sync/device_info.h"
#include "sync/device_session.h"
#include "sync/operation_page.h"

namespace qb::sync {

// A descriptor sealed under the vault key in `device_id`'s name context: the
// JSON text of the box every device announces its name in.
[[nodiscard]] Result<std::string> SealDescriptor(const DeviceInfo& d, const core::VaultKey& vault_key,
                                                 std::string_view device_id);

// The account's devices as this device sees them: the trusted ones (whose
// certificates verify under the vault's root key), their decrypted
// directory for the host, the revocation of another device, and this
// device's own descriptor, published when it changed.
// Thread contract: not synchronised; the engine uses it only under its lock.
class DeviceDirectory {
 public:
  // This machine's descriptor, published within `publish_deadline`.
  DeviceDirectory(core::Vault& vault, std::chrono::milliseconds publish_deadline);

  const DeviceInfo& descriptor() const { return descriptor_; }
  // Keeps the normalised descriptor.
  void SetDescriptor(const DeviceInfo& d);

  // Every device of the account whose certificate verifies; any other
  // fails the whole list.
  [[nodiscard]] Result<TrustedDevices> Trusted(const Context& ctx, DeviceSession& session) const;

  // Uploads the sealed descriptor when it differs from the one last
  // published. Every failure is silent and leaves the stored hash as it
  // was, so the next complete sync tries again.
  void Publish(const Context& ctx, DeviceSession& session);

  // The trusted devices' identities; their decrypted directory is stored in
  // the settings ("deviceDirectory"). Empty while signed out.
  [[nodiscard]] Result<std::vector<json::Value>> List(const Context& ctx);
  // The trusted devices, their decrypted directory added to `settings` for
  // the caller to store; none while signed out.
  [[nodiscard]] Result<TrustedDevices> Read(const Context& ctx, json::Object& settings) const;

  // Revokes another device under the revoke statement signed with the root
  // secret, which the vault passphrase opens.
  [[nodiscard]] qb::Status Revoke(const Context& ctx, std::string_view id, std::string_view pass);

 private:
  core::Vault& vault_;  // not owned
  const std::chrono::milliseconds publish_deadline_;
  DeviceInfo descriptor_;
};

}  // namespace qb::sync
