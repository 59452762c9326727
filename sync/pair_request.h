#pragma once

#include <cstdint>
#include <string>

#include "base/error.h"
#include "base/json/value.h"
#include "sync/device_info.h"

namespace qb::sync {

// A pairing request as the service reports it; "fingerprint" and "qrCode"
// are filled in locally from "publicKey" and "code". Also the record handed
// to the host.
struct PairRequest {
  DeviceInfo device_info;
  int64_t created = 0;
  int64_t approved_at = 0;
  std::string id;
  std::string code;
  int64_t expires = 0;
  std::string public_key;  // base64 DER SubjectPublicKeyInfo, RSA-2048
  std::string kind;        // "native" or "web"
  std::string status;      // "pending", "approved", "cancelled", "canceled" or "expired"
  std::string account_id;
  std::string vault_id;
  std::string payload;  // the pair box text once approved
  std::string fingerprint;
  std::string qr_code;

  // Keys in field order; "approvedAt", "payload", "fingerprint" and
  // "qrCode" are left out when empty.
  json::Value ToJson() const;
  [[nodiscard]] static Result<PairRequest> FromJson(const json::Value& v);
  // Sets "fingerprint" from "publicKey" and "qrCode" from the code and it.
  void fillLocalFields();
};

}  // namespace qb::sync
