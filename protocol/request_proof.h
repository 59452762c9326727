#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"
#include "core/crypto/keys.h"

namespace qb::protocol {

// The three headers that prove a request comes from an enrolled device.
inline constexpr char kTimeHeader[] = "X-Dosvik-Time";
inline constexpr char kNonceHeader[] = "X-Dosvik-Nonce";
inline constexpr char kProofHeader[] = "X-Dosvik-Proof";

// The first element of every request statement.
inline constexpr char kRequestStatementTag[] = "dosvik-request-v1";

// The parts of a request that its statement covers besides token and body.
struct RequestTarget {
  std::string_view method;  // "GET", "POST" or "PUT"
  // The request URI as sent: the escaped path, then "?" and the raw query
  // when there is one.
  std::string_view uri;
};

// The values of the three proof headers.
struct ProofHeaders {
  std::string time;   // Unix seconds, decimal
  std::string nonce;  // 32 lowercase hexadecimal characters
  std::string proof;  // base64 of the 64-byte Ed25519 signature
};

// The canonical JSON text of the seven-string request statement. Client and
// server both build it here, so what is signed is exactly what is checked.
[[nodiscard]] Result<std::string> RequestStatement(RequestTarget target, std::string_view body,
                                                   std::string_view token, std::string_view time,
                                                   std::string_view nonce);

// Signs a request with the device's Ed25519 secret: `now_millis` the Unix time in milliseconds (the header carries
// whole seconds), `nonce` the 32-character hex nonce.
[[nodiscard]] Result<ProofHeaders> SignRequest(RequestTarget target, std::string_view body, std::string_view token,
                                               const core::DeviceSigningKey& secret_key, int64_t now_millis,
                                               std::string_view nonce);

// The server side: rebuilds the statement of a received request and checks
// its proof against the device's public key (base64 of 32 bytes). Returns
// the signed time in Unix seconds, so that the caller can judge clock skew
// and remember the nonce; any malformed header or a wrong signature fails.
[[nodiscard]] Result<int64_t> VerifyRequest(RequestTarget target, std::string_view body, std::string_view token,
                                            const ProofHeaders& headers, std::string_view public_key);

}  // namespace qb::protocol
