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

bool ValidUtf8(std::string_view s) {
  while (!s.empty()) {
    const Utf8Rune r = DecodeUtf8(s);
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
      if (b >= limit || out.size() == length) continue;
      out += alphabet[b % alphabet.size()];
    }
  }
  return out;
}

Result<std::string> RandomSignInCode() { return RandomCode("0123456789", 6); }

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
  if (hash.empty()) return false;
  const std::string terminated(hash);
  return crypto_pwhash_str_verify(terminated.c_str(), password.data(), password.size()) == 0;
}

}  // namespace qb::cloud
