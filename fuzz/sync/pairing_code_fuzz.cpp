// Arbitrary typed pairing codes and QR texts. An accepted code is 12
// characters of the code alphabet and normalises to itself; an accepted QR
// text yields such a code and 16 upper-case hexadecimal characters, and the
// QR text built from them reads back the same.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "sync/pairing_code.h"

namespace {

void CheckCode(const std::string& code) {
  if (code.size() != qb::sync::kPairingCodeLength) std::abort();
  for (char c : code) {
    if (qb::sync::kPairingCodeAlphabet.find(c) == std::string_view::npos) std::abort();
  }
  auto again = qb::sync::normalizePairingCode(code);
  if (!again || *again != code) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto code = qb::sync::normalizePairingCode(text)) CheckCode(*code);
  auto qr = qb::sync::parsePairingQR(text);
  if (!qr) return 0;
  CheckCode(qr->code);
  const bool upper_hex = qr->fingerprint.size() == 16 &&
                         std::all_of(qr->fingerprint.begin(), qr->fingerprint.end(), [](char c) {
                           return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
                         });
  if (!upper_hex) std::abort();
  auto again = qb::sync::parsePairingQR(qb::sync::pairingQR(qr->code, qr->fingerprint));
  if (!again || again->code != qr->code || again->fingerprint != qr->fingerprint) std::abort();
  return 0;
}
