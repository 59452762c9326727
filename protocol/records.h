#pragma once

// The records the service stores and answers with and devices read back,
// each with its one JSON form. Decoding follows the wire's rules: a null or
// missing key reads as the empty value of its type, a member of another
// type is an error, unknown keys are ignored.

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "base/error.h"
#include "base/json/value.h"

namespace qb::protocol {

// The account's cloud vault.
struct CloudVault {
  std::string id;
  std::string root_key;
  std::string envelope;  // JSON text of the key envelope
  int64_t epoch = 0;
  int64_t version = 0;
  json::Value ToJson() const;
  [[nodiscard]] static Result<CloudVault> FromJson(const json::Value& v);
};

// One device of the account.
struct DeviceRecord {
  std::string id;
  std::string public_key;
  std::string name_cipher;  // JSON text of a sealed descriptor
  std::string certificate;  // JSON text of the device certificate
  bool revoked = false;     // 0 or 1 on the wire
  int64_t created = 0;
  int64_t seen = 0;
  json::Value ToJson() const;
  [[nodiscard]] static Result<DeviceRecord> FromJson(const json::Value& v);
};

// A device certificate: the enroll statement's challenge and signature.
struct DeviceCertificate {
  std::string challenge;
  std::string proof;
  json::Value ToJson() const;
  [[nodiscard]] static Result<DeviceCertificate> FromJson(const json::Value& v);
};

// The body of POST and PUT "/vault": the vault's identity and key envelope,
// with the signature of their vault statement.
struct VaultUpload {
  std::string vault_id;
  std::string root_key;
  std::string envelope;  // JSON text of the key envelope
  std::string proof;
  json::Value ToJson() const;
  [[nodiscard]] static Result<VaultUpload> FromJson(const json::Value& v);
};

// The body of POST "/devices/enroll": the device, its sealed descriptor and
// the signature of its enroll statement.
struct Enrollment {
  std::string device_id;
  std::string public_key;
  std::string name_cipher;
  std::string proof;
  json::Value ToJson() const;
  [[nodiscard]] static Result<Enrollment> FromJson(const json::Value& v);
};

// The body of POST "/devices/revoke", with the revoke statement's signature.
struct Revocation {
  std::string device_id;
  std::string proof;
  json::Value ToJson() const;
  [[nodiscard]] static Result<Revocation> FromJson(const json::Value& v);
};

// The descriptor a device announces to the account's other devices: sealed
// into its name cipher and sent with its pairing request.
struct DeviceInfo {
  std::string name;
  std::string model;
  std::string platform;
  std::string os_version;

  // Keys in field order: "name", "model", "platform", "osVersion".
  json::Value ToJson() const;
  [[nodiscard]] static Result<DeviceInfo> FromJson(const json::Value& v);
  bool operator==(const DeviceInfo&) const = default;
};

// How a pair request writes the new device's descriptor. A device writes it
// in field order, and an empty descriptor when it has none; the service
// answers null when the new device sent none, and the keys in byte order
// (it reads the descriptor back from its stored text as a map).
enum class DescriptorForm { kDevice, kService };

// A request to pair a new device, as the service answers it and as the new
// device keeps it.
struct PairRequest {
  std::optional<DeviceInfo> device_info;
  int64_t created = 0;
  int64_t approved_at = 0;  // left out of JSON when 0
  std::string id;
  std::string code;
  int64_t expires = 0;
  std::string public_key;
  std::string kind;
  std::string status;
  std::string account_id;
  std::string vault_id;
  std::string payload;      // left out when empty
  std::string fingerprint;  // worked out by devices; left out when empty
  std::string qr_code;      // worked out by devices; left out when empty

  json::Value ToJson(DescriptorForm form = DescriptorForm::kDevice) const;
  [[nodiscard]] static Result<PairRequest> FromJson(const json::Value& v);
};

// The body of POST "/assets/init": a chunk about to be uploaded, or named
// again by a packet about to be posted.
struct ChunkAnnouncement {
  std::string id;
  int64_t size = 0;
  std::string digest;  // SHA-256 of the chunk, lower-case hex
  json::Value ToJson() const;
  [[nodiscard]] static Result<ChunkAnnouncement> FromJson(const json::Value& v);
};

// The answer to an announcement: "ready" when the service holds the chunk
// already, "upload" when it waits for its bytes.
struct AssetState {
  std::string state;
  json::Value ToJson() const;
  [[nodiscard]] static Result<AssetState> FromJson(const json::Value& v);
};

// The body of POST "/devices/metadata": the device's sealed descriptor.
struct DescriptorUpdate {
  std::string name_cipher;
  json::Value ToJson() const;
  [[nodiscard]] static Result<DescriptorUpdate> FromJson(const json::Value& v);
};

// The body of POST "/pairing/start". A device sends its descriptor unless
// the service refused one; "deviceInfo" is then left out.
struct PairingStart {
  std::string public_key;
  std::string kind;  // "native" or "web"
  std::optional<DeviceInfo> device_info;
  json::Value ToJson() const;
  [[nodiscard]] static Result<PairingStart> FromJson(const json::Value& v);
};

// The body of POST "/pairing/approve": the access material sealed to the
// new device's key.
struct PairingApproval {
  std::string id;
  std::string payload;
  json::Value ToJson() const;
  [[nodiscard]] static Result<PairingApproval> FromJson(const json::Value& v);
};

// The body of POST "/pairing/cancel": the request or web grant withdrawn.
struct PairingCancellation {
  std::string id;
  json::Value ToJson() const;
  [[nodiscard]] static Result<PairingCancellation> FromJson(const json::Value& v);
};

// One row of the operation log as the service keeps it: its position and
// the packet's canonical JSON text.
struct LogRow {
  int64_t cursor = 0;
  std::string packet;
};

// The answer to a read of the log: {"operations": [{"cursor", "packet"}],
// "head"}, each stored packet spliced in as it is (it is canonical JSON
// already). `head` is the cursor of the log's newest row.
std::string OperationPageText(std::span<const LogRow> rows, int64_t head);

}  // namespace qb::protocol
