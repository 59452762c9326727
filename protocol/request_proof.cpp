/*
 * Builds the signed statement of an HTTP request and signs or checks it with a device's Ed25519
 * key. SignRequest turns the millisecond clock into a seconds text, builds the statement from that
 * text and signs it. VerifyRequest validates the time and nonce headers, rebuilds the statement
 * from the received header texts and checks the signature. Both go through RequestStatement, so
 * the exact header text, not its parsed number, is what is signed.
 */
#include "protocol/request_proof.h"

#include <charconv>

#include "base/sha256.h"
#include "base/encoding.h"
#include "base/json/value.h"
#include "base/json/writer.h"
#include "core/crypto/crypto.h"

namespace qb::protocol {
namespace {

constexpr size_t kNonceLength = 32;
// Enough digits for any 64-bit time; longer texts are refused unparsed.
constexpr size_t kMaxTimeLength = 19;

// Floor division, so that the seconds of a time before 1970 round down as
// the millisecond value does.
int64_t WholeSeconds(int64_t millis) {
  // For example, -1500 ms truncates to -1 with remainder -500, so it becomes -2, while
  // 1700000000999 gives 1700000000.
  int64_t seconds = millis / 1000;
  if (millis % 1000 < 0) --seconds;
  return seconds;
}

Result<int64_t> ParseTime(std::string_view text) {
  // Only ASCII digits pass, so a sign such as "+" is refused. Nineteen digits can still exceed the
  // int64 range, which from_chars reports as an error.
  if (text.empty() || text.size() > kMaxTimeLength) return Fail("malformed proof time");
  for (char c : text) {
    if (c < '0' || c > '9') return Fail("malformed proof time");
  }
  int64_t seconds = 0;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), seconds);
  if (ec != std::errc() || ptr != text.data() + text.size()) return Fail("malformed proof time");
  return seconds;
}

}  // namespace

Result<std::string> RequestStatement(RequestTarget target, std::string_view body, std::string_view token,
                                     std::string_view time, std::string_view nonce) {
  json::Array statement;
  statement.reserve(7);
  statement.emplace_back(kRequestStatementTag);
  // The token and body enter as SHA-256 hex digests, while the method, URI, time and nonce go in
  // verbatim.
  statement.emplace_back(qb::Sha256Hex(token));
  statement.emplace_back(target.method);
  statement.emplace_back(target.uri);
  statement.emplace_back(qb::Sha256Hex(body));
  statement.emplace_back(time);
  statement.emplace_back(nonce);
  return json::Marshal(json::Value(std::move(statement)));
}

Result<ProofHeaders> SignRequest(RequestTarget target, std::string_view body, std::string_view token,
                                 const core::DeviceSigningKey& secret_key, int64_t now_millis,
                                 std::string_view nonce) {
  ProofHeaders headers;
  headers.time = std::to_string(WholeSeconds(now_millis));
  headers.nonce = std::string(nonce);
  ASSIGN_OR_RETURN(const std::string statement, RequestStatement(target, body, token, headers.time, nonce));
  ASSIGN_OR_RETURN(headers.proof, core::Sign(statement, secret_key));
  return headers;
}

Result<int64_t> VerifyRequest(RequestTarget target, std::string_view body, std::string_view token,
                              const ProofHeaders& headers, std::string_view public_key) {
  ASSIGN_OR_RETURN(const int64_t seconds, ParseTime(headers.time));
  // The time is parsed first, and the nonce must be exactly 32 lowercase hex characters. Either
  // malformed header fails before any signature work.
  if (!IsLowerHex(headers.nonce, kNonceLength)) return Fail("malformed proof nonce");
  ASSIGN_OR_RETURN(const std::string statement,
                   RequestStatement(target, body, token, headers.time, headers.nonce));
  if (!core::Verify(statement, headers.proof, public_key)) return Fail("invalid request proof");
  return seconds;
}

}  // namespace qb::protocol
