#pragma once

// The statements a vault's root key or a device's key signs, each built
// here once for the device that signs it and the service that checks it.
// Fields are named, so that two of them cannot trade places unnoticed.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/json/value.h"
#include "core/crypto/records.h"

namespace qb::protocol {

// What a vault statement uploads: the first record ("create", POST
// "/vault") or a replacement of its envelope ("envelope", PUT "/vault").
enum class VaultStatementKind { kCreate, kEnvelope };

// A vault record upload, signed by the vault's root secret.
struct VaultStatementFields {
  VaultStatementKind kind = VaultStatementKind::kCreate;
  std::string_view account;
  std::string_view vault;
  std::string_view root_key;  // base64 public key
  std::string_view envelope;  // JSON text of the key envelope
  std::string_view challenge;  // the login session's
};

// A device's admission to the account, signed by the vault's root secret;
// its challenge and signature make the device's certificate.
struct EnrollStatementFields {
  std::string_view account;
  std::string_view vault;
  std::string_view device;
  std::string_view public_key;  // the device's, base64
  std::string_view challenge;   // the login session's
};

// A device's removal, signed by the vault's root secret, for one version of
// the cloud vault record.
struct RevokeStatementFields {
  std::string_view account;
  std::string_view vault;
  std::string_view device;
  int64_t vault_version = 0;
};

// The operation log of one account's vault.
struct VaultLog {
  std::string_view account;
  std::string_view vault;
};

// One packet of the operation log, signed by the device that wrote it.
struct OperationStatementFields {
  VaultLog log;
  std::string_view packet;
  std::string_view device;
  int64_t epoch = 0;
  int64_t sequence = 0;
  std::string_view cipher;
  std::span<const std::string> asset_ids;
};

json::Array VaultStatement(const VaultStatementFields& f);
json::Array EnrollStatement(const EnrollStatementFields& f);
json::Array RevokeStatement(const RevokeStatementFields& f);
json::Array OperationStatement(const OperationStatementFields& f);
// The operation statement of a packet as it travels in the log of `log`.
json::Array OperationStatement(const VaultLog& log, const core::Packet& p);

}  // namespace qb::protocol
