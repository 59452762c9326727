#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace qb::cloud {

// Hex text of `bytes` fresh random bytes (tokens, challenges, request ids).
[[nodiscard]] Result<std::string> RandomHex(size_t bytes);
// A sign-in code: 8 characters of the pairing alphabet (40 bits), so that
// guessing one within the sign-in limits is hopeless and no code needs to
// end after a few wrong tries (which a third party could use to block it).
[[nodiscard]] Result<std::string> RandomSignInCode();
// A code as the user may have typed it, in the form codes are compared in:
// white space and "-" dropped, ASCII letters upper-cased.
std::string NormalSignInCode(std::string_view typed);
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
// Whether `password` matches `hash`. An empty hash (no account, or no
// password set) never matches, yet costs the same time as a real check: it
// verifies against a fixed hash of the same parameters, so the answer's
// timing does not tell whether an address has an account.
bool CheckPassword(std::string_view hash, std::string_view password);

}  // namespace qb::cloud
