/*
 * Generates random tokens and sign-in codes, normalizes typed codes, digests credentials, and
 * hashes and checks passwords with libsodium's Argon2id strings. Randomness comes from
 * qb::RandomBytes; a failure there comes back as a Result error instead of a value.
 */
#include "cloud/credentials.h"

#include <sodium.h>

#include <vector>

#include "base/sha256.h"
#include "base/encoding.h"
#include "base/secret.h"
#include "base/utf8.h"
#include "core/crypto/crypto.h"
#include "base/random.h"

namespace qb::cloud {
namespace {

constexpr size_t kMinPassword = 12;
constexpr size_t kMaxPassword = 128;
// 32 characters without I, O, 0 and 1, which are easily mistaken.
constexpr std::string_view kSignInCodeAlphabet = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";
constexpr size_t kSignInCodeLength = 8;

// The hash an empty one is checked against; made once, with the parameters
// of HashPassword, from a random password nobody knows.
const std::string& DummyPasswordHash() {
  // The static initializer runs once per process, on first use, so the first check against an
  // empty hash also pays for one hashing.
  static const std::string hash = [] {
    auto made = RandomHex(32);
    auto hashed = made ? HashPassword(*made) : Result<std::string>(Fail("no random source"));
    return hashed ? *hashed : std::string();
  }();
  return hash;
}

bool ValidUtf8(std::string_view s) {
  while (!s.empty()) {
    const Utf8Rune r = DecodeUtf8(s);
    // A replacement code point is accepted only when the input itself spells U+FFFD as its three
    // bytes; any other replacement rejects the whole string.
    if (r.code_point == kReplacementChar && !(r.size == 3 && s.substr(0, 3) == "\xEF\xBF\xBD")) return false;
    s.remove_prefix(r.size);
  }
  return true;
}

}  // namespace

Result<std::string> RandomHex(size_t bytes) {
  std::vector<uint8_t> raw(bytes);
  RETURN_IF_ERROR(qb::RandomBytes(raw));
  return HexEncode(raw);
}

Result<std::string> RandomCode(std::string_view alphabet, size_t length) {
  // Rejection sampling over single bytes keeps every character equally likely.
  const size_t limit = 256 - 256 % alphabet.size();
  std::string out;
  while (out.size() < length) {
    uint8_t raw[32];
    RETURN_IF_ERROR(qb::RandomBytes(raw));
    for (uint8_t b : raw) {
      // Surplus bytes of the last batch are skipped once the code has its full length.
      if (b >= limit || out.size() == length) continue;
      out += alphabet[b % alphabet.size()];
    }
  }
  return out;
}

Result<std::string> RandomSignInCode() { return RandomCode(kSignInCodeAlphabet, kSignInCodeLength); }

std::string NormalSignInCode(std::string_view typed) {
  std::string out;
  for (const char c : typed) {
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '-') continue;
    out += c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
  }
  return out;
}

std::string CredentialDigest(std::string_view credential) { return qb::Sha256Hex(credential); }

bool SameDigest(std::string_view a, std::string_view b) {
  return a.size() == b.size() && sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

bool AcceptablePassword(std::string_view password) {
  if (!ValidUtf8(password)) return false;
  const size_t n = CountCodePoints(password);
  return n >= kMinPassword && n <= kMaxPassword;
}

Result<std::string> HashPassword(std::string_view password) {
  char out[crypto_pwhash_STRBYTES];
  if (crypto_pwhash_str(out, password.data(), password.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                        crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0) {
    return Fail("password hashing failed");
  }
  return std::string(out);
}

bool CheckPassword(std::string_view hash, std::string_view password) {
  const bool real = !hash.empty();
  // crypto_pwhash_str_verify takes a NUL-terminated string, hence the copy. An empty hash is
  // swapped for the dummy, so the same Argon2id work is done either way.
  const std::string terminated(real ? hash : std::string_view(DummyPasswordHash()));
  const bool matches = crypto_pwhash_str_verify(terminated.c_str(), password.data(), password.size()) == 0;
  return real && matches;
}

}  // namespace qb::cloud
