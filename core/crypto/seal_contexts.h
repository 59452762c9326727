#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace qb::core {

// The context of every sealed box and frame, built here only: a box opens
// only in the role its context names, so two roles must never share one.

// The envelope's copies of the vault secrets.
std::string PasswordContext(std::string_view vault_id);
std::string RecoveryContext(std::string_view vault_id);
// The vault file's local key (under the vault key) and state (under the
// local key).
std::string LocalKeyContext(std::string_view vault_id);
std::string LocalStateContext(std::string_view vault_id);
// An operation packet's payload and its wrapped item key.
std::string ItemContext(std::string_view vault_id, std::string_view packet_id);
std::string ItemKeyContext(std::string_view vault_id, std::string_view packet_id);
// One chunk of an attachment.
std::string FileChunkContext(std::string_view vault_id, std::string_view clip_id, int64_t index);
// A device's descriptor (name, model, platform) in the account's device
// directory, sealed under the vault key.
std::string DeviceNameContext(std::string_view device_id);

}  // namespace qb::core
