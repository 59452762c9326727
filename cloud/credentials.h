#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace qb::cloud {

// Hex text of `bytes` fresh random bytes (tokens, challenges, request ids).
[[nodiscard]] Result<std::string> RandomHex(size_t bytes);
// A six-digit sign-in code, uniformly drawn.
[[nodiscard]] Result<std::string> RandomSignInCode();
// A code of `length` characters from `alphabet`, uniformly drawn.
[[nodiscard]] Result<std::string> RandomCode(std::string_view alphabet, size_t length);

// What the store keeps of a token or code: its SHA-256, so a copy of the
// database does not hand out live credentials.
std::string CredentialDigest(std::string_view credential);
// Compares two digests without an early exit.
bool SameDigest(std::string_view a, std::string_view b);

// Account passwords: 12 to 128 characters (code points of valid UTF-8).
bool AcceptablePassword(std::string_view password);
// The Argon2id string (libsodium's crypto_pwhash_str) of a password.
[[nodiscard]] Result<std::string> HashPassword(std::string_view password);
bool CheckPassword(std::string_view hash, std::string_view password);

}  // namespace qb::cloud
