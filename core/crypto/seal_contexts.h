#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.h"

namespace qb::core {

// The context of every sealed box and frame. It is made by the named
// functions below only: a box opens only in the role its context names,
// so two roles must never share one, and no caller can spell a context of
// its own.
class SealContext {
 public:
  std::string_view text() const { return text_; }

 private:
  explicit SealContext(std::string text) : text_(std::move(text)) {}

  friend SealContext PasswordContext(std::string_view vault_id);
  friend SealContext RecoveryContext(std::string_view vault_id);
  friend SealContext LocalKeyContext(std::string_view vault_id);
  friend SealContext LocalStateContext(std::string_view vault_id);
  friend SealContext ItemContext(std::string_view vault_id, std::string_view packet_id);
  friend SealContext ItemKeyContext(std::string_view vault_id, std::string_view packet_id);
  friend SealContext FileChunkContext(std::string_view vault_id, std::string_view clip_id, int64_t index);
  friend Result<SealContext> RecordedChunkContext(std::string_view recorded);
  friend SealContext DeviceNameContext(std::string_view device_id);
  friend SealContext PendingLoginContext();

  std::string text_;
};

// The envelope's copies of the vault secrets.
SealContext PasswordContext(std::string_view vault_id);
SealContext RecoveryContext(std::string_view vault_id);
// The vault file's local key (under the vault key) and state (under the
// local key).
SealContext LocalKeyContext(std::string_view vault_id);
SealContext LocalStateContext(std::string_view vault_id);
// An operation packet's payload and its wrapped item key.
SealContext ItemContext(std::string_view vault_id, std::string_view packet_id);
SealContext ItemKeyContext(std::string_view vault_id, std::string_view packet_id);
// One chunk of an attachment.
SealContext FileChunkContext(std::string_view vault_id, std::string_view clip_id, int64_t index);
// A chunk's context as its part record names it: a chunk opens in the
// context it was sealed in, whichever device sealed it. Only a chunk's
// role can be named this way ("invalid chunk context" otherwise).
[[nodiscard]] Result<SealContext> RecordedChunkContext(std::string_view recorded);
// A device's published name and model, under the vault key.
SealContext DeviceNameContext(std::string_view device_id);
// The pending sign-in a device keeps while it waits for pairing, under
// the key its application gives.
SealContext PendingLoginContext();

}  // namespace qb::core
