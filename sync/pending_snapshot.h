#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/json/value.h"
#include "core/crypto/keys.h"
#include "sync/pairing_key.h"

namespace qb::sync {

// The key the host gives for its exported pending sign-in.
using PendingSessionKey = core::RoleKey<struct PendingSessionKeyRole, core::CipherKey>;
// Longest exported text that is read.
inline constexpr size_t kMaxPendingSessionText = 131072;

// A pending sign-in as it leaves and re-enters the core: the login record
// (the login answer's keys, then "Endpoint", "Email", "AccountPassword",
// "Remote", "Pair" and "Private") and the pairing key, when pairing began.
struct PendingSnapshot {
  json::Value login;
  std::optional<PairingKey> key;
};

// Seals {"version": 1, "login", "privateKey"} under the host's device key
// (base64 of 32 bytes). "Private" of the login is written as null; the key
// travels only as base64 PKCS #1 DER in "privateKey". Returns the JSON text
// of the sealed box.
[[nodiscard]] Result<std::string> SealPendingSnapshot(const json::Value& login, const PairingKey* key,
                                                      std::string_view device_key);

// Opens an exported text. Texts over 128 KiB, another version and a login
// without token, account id or challenge give "登录会话无效"; a restored
// key that is not RSA-2048 with exponent 65537 gives "配对密钥无效"; box,
// decryption and decoding errors are returned as they are.
[[nodiscard]] Result<PendingSnapshot> OpenPendingSnapshot(std::string_view text, std::string_view device_key);

}  // namespace qb::sync
