#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/json/value.h"
#include "core/crypto/keys.h"

namespace qb::core {

// Operation kinds.
inline constexpr char kUpsert[] = "upsert";
inline constexpr char kDelete[] = "delete";

// Limits of a packet's cipher text: when made, and when read.
inline constexpr size_t kMaxSealedOperation = 100000;
inline constexpr size_t kMaxOpenedOperation = 131072;

// One change of one record: its kind and the complete record after it.
struct Operation {
  std::string kind;
  json::Value clip = json::Value::EmptyObject();

  // {"kind", "clip"} in this order.
  json::Value ToJson() const;
  // A clip that is absent or null reads as the empty record.
  [[nodiscard]] static Result<Operation> FromJson(const json::Value& v);
};

// Where a packet belongs: the vault key and the ids that bind its boxes to
// this vault and this packet.
struct PacketBinding {
  const VaultKey& vault_key;
  std::string_view vault_id;
  std::string_view packet_id;
};

// What sealing and opening this vault's packets needs besides a packet id:
// the vault key, the vault id and the key epoch packets are stamped with.
// Views into the opened vault, valid while its mutex is held.
struct PacketKeys {
  const VaultKey& vault_key;
  std::string_view vault_id;
  int64_t epoch = 0;
};

// A packet's cipher text: {"payload", "wrapped"}, the operation sealed under
// a fresh item key and the item key sealed under the vault key.
[[nodiscard]] Result<std::string> SealOperation(std::string_view kind, const json::Value& clip,
                                                const PacketBinding& binding);
// Opens a cipher text made by SealOperation ("operation too large" beyond
// 131,072 bytes; the cipher's own errors otherwise).
[[nodiscard]] Result<Operation> OpenOperation(std::string_view cipher, const PacketBinding& binding);

}  // namespace qb::core
