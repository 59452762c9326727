#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/secret.h"

namespace qb::agent::credential {

// The service of every agent credential item, in the Keychain and in the
// Secret Service alike; the account is the client name. It must never
// change, or stored credentials are lost.
inline constexpr char kKeychainService[] = "com.vantrel.agent";

inline constexpr size_t kMaxClientNameBytes = 80;

// Where credentials are kept: the macOS Keychain through its command-line
// tool, or the freedesktop Secret Service through `secret-tool`.
enum class StoreKind { kKeychain, kSecretService };

// A credential store, its tool and the deadline of one whole credential
// operation.
struct Store {
  StoreKind kind;
  std::string tool;
  std::chrono::milliseconds deadline;
};

// The platform's store fixed at build time (the Keychain tool on macOS,
// `secret-tool` elsewhere; the tool's path a build setting) with a
// 60-second deadline.
[[nodiscard]] Store DefaultStore();

// 1 to 80 bytes of ASCII letters, digits, "-", "_", "." and spaces.
[[nodiscard]] bool ValidClientName(std::string_view name);

// Finds this client's agent credential (64 lowercase hexadecimal
// characters) in the store, or creates and stores a new one. With `reset`
// the item is deleted instead and the credential is empty. The credential
// is written to the tool on its standard input, never in an argument list.
// An item the store cannot read (access refused, collection locked, store
// unreachable) is never replaced. Fails with one of the codes of codes.h.
// Thread contract: safe for concurrent use.
[[nodiscard]] Result<WipedString> Credential(const Store& store, std::string_view name, bool reset);
[[nodiscard]] inline Result<WipedString> Credential(std::string_view name, bool reset) {
  return Credential(DefaultStore(), name, reset);
}

}  // namespace qb::agent::credential
