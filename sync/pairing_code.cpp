/*
 * Turns a pairing request's public key and code into what the user compares and scans, and reads
 * back what the user types or scans. fingerprint hashes the decoded key, pairingQR joins the
 * prefix, code and fingerprint, and FillPairingFields applies both to a PairRequest.
 * normalizePairingCode and parsePairingQR go the other way. parsePairingQR passes its middle piece
 * through normalizePairingCode, so a faulty code inside a well-formed text reports the code's own
 * error.
 */
#include "sync/pairing_code.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include "base/sha256.h"
#include "base/encoding.h"
#include "core/crypto/crypto.h"
#include "sync/messages.h"

namespace qb::sync {
namespace {

// Compared with the first colon-separated piece of a QR text; it is kPairingQRPrefix without its
// colon.
constexpr std::string_view kQRFormat = "dosvik-pair-v1";
// Eight digest bytes give 16 hexadecimal characters, the length that parsePairingQR requires of a
// fingerprint.
constexpr size_t kFingerprintBytes = 8;

bool IsBase64Digit(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

char UpperAscii(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool IsUpperHex(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); }

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// The bytes of a base64 text, or of its complete four-character groups
// before the first character outside the alphabet.
std::vector<uint8_t> DecodedPrefix(std::string_view text) {
  // A text that decodes whole is used as it is. Otherwise the run of alphabet characters before
  // the first other character ('=' included) is cut to whole four-character groups. For "YWJjZA"
  // all six are in the alphabet, so 6 / 4 * 4 = 4 characters are kept.
  if (auto whole = Base64DecodePublic(text)) return *whole;
  const size_t bad = static_cast<size_t>(std::find_if_not(text.begin(), text.end(), IsBase64Digit) - text.begin());
  // If even the cut prefix does not decode, the bytes are empty, and the fingerprint becomes that
  // of no input.
  return Base64DecodePublic(text.substr(0, bad / 4 * 4)).value_or(std::vector<uint8_t>{});
}

}  // namespace

std::string fingerprint(std::string_view public_key) {
  const std::vector<uint8_t> der = DecodedPrefix(public_key);
  const std::string digest =
      qb::Sha256Hex(std::string_view(reinterpret_cast<const char*>(der.data()), der.size()));
  // The hex digest has 64 characters; only the first 16 are kept, and then they are upper-cased.
  std::string out = digest.substr(0, 2 * kFingerprintBytes);
  std::transform(out.begin(), out.end(), out.begin(), UpperAscii);
  return out;
}

std::string pairingQR(std::string_view code, std::string_view fingerprint) {
  std::string out(kPairingQRPrefix);
  out += code;
  out += ':';
  out += fingerprint;
  return out;
}

void FillPairingFields(PairRequest& request) {
  request.fingerprint = fingerprint(request.public_key);
  request.qr_code = pairingQR(request.code, request.fingerprint);
}

Result<std::string> normalizePairingCode(std::string_view value) {
  std::string code;
  for (char c : value) {
    // Tabs, line breaks, spaces and hyphens are dropped wherever they are. Any other character is
    // kept, non-ASCII bytes included, and then fails the alphabet check.
    if (c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == '-') continue;
    code += UpperAscii(c);
  }
  const bool valid = code.size() == kPairingCodeLength && std::all_of(code.begin(), code.end(), [](char c) {
                       return kPairingCodeAlphabet.find(c) != std::string_view::npos;
                     });
  if (!valid) return Fail(kIncompletePairingCode);
  return code;
}

Result<PairingQR> parsePairingQR(std::string_view value) {
  while (!value.empty() && IsSpace(value.front())) value.remove_prefix(1);
  while (!value.empty() && IsSpace(value.back())) value.remove_suffix(1);
  std::array<std::string_view, 3> pieces;
  size_t count = 0;
  // Splits on every colon. At the end count is the number of colons; pieces past the third are
  // counted but not stored, so only a text with exactly two colons passes.
  for (size_t start = 0;; ++count) {
    const size_t colon = value.find(':', start);
    // For the last piece colon is npos, so colon - start is huge and substr takes the rest of the
    // text.
    if (count < pieces.size()) pieces[count] = value.substr(start, colon - start);
    if (colon == std::string_view::npos) break;
    start = colon + 1;
  }
  if (count + 1 != pieces.size() || pieces[0] != kQRFormat) return Fail(kInvalidPairingQR);
  ASSIGN_OR_RETURN(std::string code, normalizePairingCode(pieces[1]));
  std::string print(pieces[2]);
  // Upper-cased before the check, so lower-case hex in a scanned text is accepted.
  std::transform(print.begin(), print.end(), print.begin(), UpperAscii);
  if (print.size() != 2 * kFingerprintBytes || !std::all_of(print.begin(), print.end(), IsUpperHex)) {
    return Fail(kInvalidPairingQR);
  }
  return PairingQR{std::move(code), std::move(print)};
}

}  // namespace qb::sync
