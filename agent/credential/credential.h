#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/secret.h"

namespace qb::agent::credential {

// The Keychain service of every agent credential item; the account is the
// client name. It must never change, or stored credentials are lost.
inline constexpr char kKeychainService[] = "com.vantrel.agent";

// Status with which the Keychain tool reports a missing item.
inline constexpr int kItemNotFoundStatus = 44;

inline constexpr size_t kMaxClientNameBytes = 80;

// The Keychain's command-line tool and the deadline of one whole credential
// operation.
struct Keychain {
  std::string tool;
  std::chrono::milliseconds deadline;
};

// The tool fixed at build time (QB_SECURITY_TOOL) with a 60-second deadline.
[[nodiscard]] Keychain DefaultKeychain();

// 1 to 80 bytes of ASCII letters, digits, "-", "_", "." and spaces.
[[nodiscard]] bool ValidClientName(std::string_view name);

// Finds this client's agent credential (64 lowercase hexadecimal
// characters) in the Keychain, or creates and stores a new one. With
// `reset` the item is deleted instead and the credential is empty. The
// credential is written to the tool on its standard input, never in an
// argument list. Fails with one of the codes of codes.h.
// Thread contract: safe for concurrent use.
[[nodiscard]] Result<WipedString> Credential(const Keychain& keychain, std::string_view name, bool reset);
[[nodiscard]] inline Result<WipedString> Credential(std::string_view name, bool reset) {
  return Credential(DefaultKeychain(), name, reset);
}

}  // namespace qb::agent::credential
