/*
 * Builds the context strings that bind each sealed box to one role. Each context is a role word
 * followed by the ids, all joined by ':'. For example, ItemContext("v1", "p9") gives "item:v1:p9"
 * and FileChunkContext("v1", "c2", 3) gives "file:v1:c2:1:3".
 */
#include "core/crypto/seal_contexts.h"

namespace qb::core {
namespace {

std::string Joined(std::string_view role, std::string_view a) {
  std::string out(role);
  out.append(":").append(a);
  return out;
}

// Extends the one-id form, so every context begins with its role word and the ids keep their
// argument order.
std::string Joined(std::string_view role, std::string_view a, std::string_view b) {
  return Joined(role, a).append(":").append(b);
}

}  // namespace

std::string PasswordContext(std::string_view vault_id) { return Joined("password", vault_id); }
std::string RecoveryContext(std::string_view vault_id) { return Joined("recovery", vault_id); }
std::string LocalKeyContext(std::string_view vault_id) { return Joined("local-key", vault_id); }
std::string LocalStateContext(std::string_view vault_id) { return Joined("local-state", vault_id); }

std::string ItemContext(std::string_view vault_id, std::string_view packet_id) {
  return Joined("item", vault_id, packet_id);
}

std::string ItemKeyContext(std::string_view vault_id, std::string_view packet_id) {
  return Joined("item-key", vault_id, packet_id);
}

// Each chunk index gets its own context, so a chunk sealed at one position does not open at
// another.
std::string FileChunkContext(std::string_view vault_id, std::string_view clip_id, int64_t index) {
  // "1" is the version of the chunk format.
  return Joined("file", vault_id, clip_id).append(":1:").append(std::to_string(index));
}

std::string DeviceNameContext(std::string_view device_id) { return Joined("device", device_id); }

}  // namespace qb::core
