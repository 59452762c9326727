#pragma once

#include <cstdint>
#include <string>

#include "base/error.h"
#include "base/json/value.h"
#include "base/secret.h"

namespace qb::sync {

// Settings key of the hash of the descriptor last published.
inline constexpr char kDeviceInfoHashKey[] = "deviceInfoHash";
inline constexpr char kDeviceDirectoryKey[] = "deviceDirectory";

// The cloud session as the vault's settings hold it. An absent or null
// setting reads as empty or 0; a setting of any other type is an error
// naming it, never taken for an empty one.
struct SyncSettings {
  std::string endpoint;
  std::string email;
  std::string account_id;
  SecretString token;           // empty when signed out
  int64_t session_expires = 0;  // Unix milliseconds; below 1: no known expiry
  int64_t session_checked = 0;  // when "/auth/me" last confirmed the session
  int64_t proof_version = 0;
  std::string device_info_hash;  // of the descriptor last published

  bool signed_in() const { return !token.empty(); }

  // Reads the settings object of a vault state.
  [[nodiscard]] static Result<SyncSettings> FromConfig(const json::Value& config);
};

}  // namespace qb::sync
