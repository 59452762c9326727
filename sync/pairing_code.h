#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "sync/wire.h"

namespace qb::sync {

inline constexpr char kPairingQRPrefix[] = "dosvik-pair-v1:";
// 32 characters without I, O, 0 and 1, which are easily mistaken.
inline constexpr std::string_view kPairingCodeAlphabet = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";
inline constexpr size_t kPairingCodeLength = 12;

// The first 8 bytes of SHA-256 over the decoded public key, as 16
// upper-case hexadecimal characters. Of a text that is not valid base64 the
// complete groups before the first fault count, so a damaged key still
// shows a fingerprint (which then matches nothing).
std::string fingerprint(std::string_view public_key);

// "dosvik-pair-v1:" + code + ":" + fingerprint.
std::string pairingQR(std::string_view code, std::string_view fingerprint);

// Drops white space and "-" and upper-cases; the result must be 12
// characters of the code alphabet ("请输入完整的 12 位授权码").
[[nodiscard]] Result<std::string> normalizePairingCode(std::string_view value);

// Sets a request's "fingerprint" from its "publicKey" and its "qrCode" from
// the code and that fingerprint.
void FillPairingFields(PairRequest& request);

struct PairingQR {
  std::string code;         // normalised
  std::string fingerprint;  // upper case
};
// Reads a QR text "dosvik-pair-v1:CODE:FINGERPRINT" ("无效的设备授权二维码").
[[nodiscard]] Result<PairingQR> parsePairingQR(std::string_view value);

}  // namespace qb::sync
