#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "base/error.h"
#include "base/secret.h"

namespace qb::core {

// Sizes of the raw key material; texts carry them as padded base64.
constexpr size_t kKeySize = 32;
constexpr size_t kSecretKeySize = 64;

// Decodes base64 material of exactly `length` bytes
// ("invalid key or nonce" otherwise).
[[nodiscard]] Result<SecretBytes> keyBytes(std::string_view text, size_t length);
// Fresh random bytes for a cipher key.
[[nodiscard]] Result<SecretBytes> RandomCipherKeyBytes();

// Raw key bytes in wiping storage. Only the cipher and the signer
// (crypto.cpp) read them; everything else holds a key as one of the typed
// roles below and passes it whole.
class KeyMaterial {
 public:
  // A default key is empty: every use of it fails ("invalid key or nonce").
  bool empty() const { return bytes_.empty(); }

 protected:
  KeyMaterial() = default;
  explicit KeyMaterial(SecretBytes bytes) : bytes_(std::move(bytes)) {}
  SecretString Base64() const;
  // Compares in constant time.
  bool SameBytes(const KeyMaterial& other) const;

 private:
  friend struct KeyMaterialAccess;  // crypto.cpp
  SecretBytes bytes_;
};

// The two kinds of key: the cipher's 32-byte keys and Ed25519 secrets (the
// 32-byte seed followed by the public key). The cipher and the signer take
// a kind; the roles that derive from it are what callers hold.
class CipherKey : public KeyMaterial {
 public:
  static constexpr size_t kSize = kKeySize;

 protected:
  using KeyMaterial::KeyMaterial;
};

class SigningKey : public KeyMaterial {
 public:
  static constexpr size_t kSize = kSecretKeySize;

 protected:
  using KeyMaterial::KeyMaterial;
};

// A key of one role, of kind `Kind`. Keys of different roles are distinct
// types, so one cannot be passed where another is expected; a role is
// made only by a checked parse of its text, from fresh randomness, or from
// bytes of the exact length, and gives its text only for the stored file
// or wire message that carries it.
template <typename Role, typename Kind>
class RoleKey final : public Kind {
 public:
  RoleKey() = default;

  [[nodiscard]] static Result<RoleKey> FromBase64(std::string_view text) {
    ASSIGN_OR_RETURN(SecretBytes bytes, keyBytes(text, Kind::kSize));
    return RoleKey(std::move(bytes));
  }
  [[nodiscard]] static Result<RoleKey> FromBytes(SecretBytes bytes) {
    if (bytes.size() != Kind::kSize) return Fail("invalid key or nonce");
    return RoleKey(std::move(bytes));
  }
  // A signing key is drawn with its public key instead (signingPair).
  [[nodiscard]] static Result<RoleKey> Random()
    requires std::is_same_v<Kind, CipherKey>
  {
    ASSIGN_OR_RETURN(SecretBytes bytes, RandomCipherKeyBytes());
    return RoleKey(std::move(bytes));
  }

  // The padded base64 text, for the stored file or wire message that
  // carries the key; it wipes itself when dropped.
  SecretString ExportBase64() const { return this->Base64(); }

  bool operator==(const RoleKey& other) const { return this->SameBytes(other); }

 private:
  explicit RoleKey(SecretBytes bytes) : Kind(std::move(bytes)) {}
};

// The vault key: seals the local key, the operation packets' item keys and
// the device names the vault's devices publish.
using VaultKey = RoleKey<struct VaultKeyRole, CipherKey>;
// The device's own key of the vault file: seals the state.
using LocalKey = RoleKey<struct LocalKeyRole, CipherKey>;
// The fresh key of one operation packet's payload.
using ItemKey = RoleKey<struct ItemKeyRole, CipherKey>;
// The key of one file clip's chunks.
using FileKey = RoleKey<struct FileKeyRole, CipherKey>;
// The key derived from a password; seals the envelope's password box.
using PasswordKey = RoleKey<struct PasswordKeyRole, CipherKey>;
// The recovery secret: seals the envelope's recovery box.
using RecoveryKey = RoleKey<struct RecoveryKeyRole, CipherKey>;

// The device's Ed25519 secret: signs its requests and operations.
using DeviceSigningKey = RoleKey<struct DeviceSigningRole, SigningKey>;
// The vault's root Ed25519 secret: certifies devices and vault records.
using RootSecret = RoleKey<struct RootSecretRole, SigningKey>;

}  // namespace qb::core
