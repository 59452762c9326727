#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/json/value.h"
#include "core/model/state.h"
#include "protocol/records.h"

namespace qb::sync {

// The records the cloud service answers with. A null or missing key reads
// as the empty value of its type; a member of another type is an error;
// unknown keys are ignored.

// The login answer.
struct LoginState {
  bool password_setup_required = false;
  std::string verification_token;
  std::string token;
  std::string account_id;
  std::string challenge;
  int64_t expires = 0;
  int64_t proof_version = 0;
  [[nodiscard]] static Result<LoginState> FromJson(const json::Value& v);
};

using protocol::AssetState;
using protocol::CloudVault;
using protocol::DeviceCertificate;
using protocol::DeviceRecord;
using protocol::PairRequest;

// {"vault": cloud vault or null}.
struct VaultAnswer {
  std::optional<CloudVault> vault;
  [[nodiscard]] static Result<VaultAnswer> FromJson(const json::Value& v);
};

// {"devices": [cloud device]}.
struct DeviceList {
  std::vector<DeviceRecord> devices;
  [[nodiscard]] static Result<DeviceList> FromJson(const json::Value& v);
};

// One packet of the account log with its position.
struct OperationRow {
  int64_t cursor = 0;
  core::Packet packet;
  [[nodiscard]] static Result<OperationRow> FromJson(const json::Value& v);
};

// {"operations": [operation row], "head"}: "head", the cursor of the log's
// newest row, is optional (other services need not send it).
struct OperationList {
  std::vector<OperationRow> operations;
  std::optional<int64_t> head;
  [[nodiscard]] static Result<OperationList> FromJson(const json::Value& v);
};

// The session check's answer (GET "/auth/me").
struct SessionInfo {
  std::string account_id;
  std::string email;
  std::string name;
  int64_t expires = 0;
  [[nodiscard]] static Result<SessionInfo> FromJson(const json::Value& v);
};

// The refresh answer (POST "/auth/refresh").
struct RefreshedSession {
  std::string token;
  int64_t expires = 0;
  [[nodiscard]] static Result<RefreshedSession> FromJson(const json::Value& v);
};

// {"events": [object]}.
struct EventList {
  json::Array events;
  [[nodiscard]] static Result<EventList> FromJson(const json::Value& v);
};

// The receipt of an account deletion request.
struct DeletionReceipt {
  std::string request_id;
  std::string state;
  int64_t created = 0;
  // {"requestId", "state", "created"}.
  json::Value ToJson() const;
  [[nodiscard]] static Result<DeletionReceipt> FromJson(const json::Value& v);
};

}  // namespace qb::sync
