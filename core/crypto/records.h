#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/json/value.h"
#include "base/secret.h"
#include "core/crypto/keys.h"

namespace qb::core {

// One sealed object: base64 nonce and base64 cipher text with its tag.
struct Box {
  std::string nonce;
  std::string cipher;

  json::Value ToJson() const&;
  // Moves the texts into the JSON value instead of copying them.
  json::Value ToJson() &&;
  [[nodiscard]] static Result<Box> FromJson(const json::Value& v);
  bool operator==(const Box&) const = default;
};

// One sealed operation of the account log: waiting in a device's outbox
// (its signature empty until upload, and then left out of JSON), posted
// signed, and kept by the service as the canonical text of this form.
struct Packet {
  std::string id;
  std::string device_id;
  int64_t epoch = 0;
  int64_t sequence = 0;
  std::string cipher;
  std::vector<std::string> asset_ids;
  std::string signature;

  json::Value ToJson() const;
  [[nodiscard]] static Result<Packet> FromJson(const json::Value& v);
  bool operator==(const Packet&) const = default;
};

// The vault's root secrets. The root secret is left out of JSON when empty;
// the keys are read by a checked parse of their texts.
struct Secrets {
  VaultKey key;
  std::string root_public;  // Ed25519, base64 of 32 bytes
  RootSecret root_secret;
  int64_t epoch = 0;

  json::Value ToJson() const;
  [[nodiscard]] static Result<Secrets> FromJson(const json::Value& v);
};

// The key envelope: the secrets sealed under a password-derived key and
// under the recovery secret.
struct Envelope {
  int64_t v = 0;
  std::string vault_id;
  std::string salt;
  int64_t ops = 0;
  int64_t memory = 0;
  std::string root_public;
  Box password;
  Box recovery;

  json::Value ToJson() const;
  [[nodiscard]] static Result<Envelope> FromJson(const json::Value& v);
  bool operator==(const Envelope&) const = default;
};

}  // namespace qb::core
