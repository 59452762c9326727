#include "core/crypto/seal_contexts.h"

namespace qb::core {
namespace {

constexpr std::string_view kChunkRole = "file";

std::string Joined(std::string_view role, std::string_view a) {
  std::string out(role);
  out.append(":").append(a);
  return out;
}

std::string Joined(std::string_view role, std::string_view a, std::string_view b) {
  return Joined(role, a).append(":").append(b);
}

}  // namespace

SealContext PasswordContext(std::string_view vault_id) { return SealContext(Joined("password", vault_id)); }
SealContext RecoveryContext(std::string_view vault_id) { return SealContext(Joined("recovery", vault_id)); }
SealContext LocalKeyContext(std::string_view vault_id) { return SealContext(Joined("local-key", vault_id)); }
SealContext LocalStateContext(std::string_view vault_id) { return SealContext(Joined("local-state", vault_id)); }

SealContext ItemContext(std::string_view vault_id, std::string_view packet_id) {
  return SealContext(Joined("item", vault_id, packet_id));
}

SealContext ItemKeyContext(std::string_view vault_id, std::string_view packet_id) {
  return SealContext(Joined("item-key", vault_id, packet_id));
}

SealContext FileChunkContext(std::string_view vault_id, std::string_view clip_id, int64_t index) {
  // "1" is the version of the chunk format.
  return SealContext(Joined(kChunkRole, vault_id, clip_id).append(":1:").append(std::to_string(index)));
}

Result<SealContext> RecordedChunkContext(std::string_view recorded) {
  if (!recorded.starts_with(kChunkRole) || !recorded.substr(kChunkRole.size()).starts_with(":")) {
    return Fail("invalid chunk context");
  }
  return SealContext(std::string(recorded));
}

SealContext DeviceNameContext(std::string_view device_id) { return SealContext(Joined("device", device_id)); }

// The name is older than the contexts above and keeps its own form.
SealContext PendingLoginContext() { return SealContext("dosvik-pending-login-v1"); }

}  // namespace qb::core
