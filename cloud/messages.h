/*
 * Holds two sets of fixed strings. The codes set holds the error codes sent as the "error" member
 * of a refusal. The texts set holds messages the program prints. The handlers pair each code with
 * an HTTP status at the point of refusal, so one code can travel with a different status
 * elsewhere.
 */
#pragma once

#include <string_view>

// Error codes of the service's answers ({"error": code}) and the fixed texts
// the program prints. One place, so that clients and docs can rely on them.
namespace qb::cloud::codes {

inline constexpr std::string_view kBadRequest = "bad_request";
// Also answers for pairing requests of another account, so they look the same as missing ones.
inline constexpr std::string_view kNotFound = "not_found";
inline constexpr std::string_view kMethodNotAllowed = "method_not_allowed";
inline constexpr std::string_view kTooLarge = "too_large";
inline constexpr std::string_view kUnauthorized = "unauthorized";
inline constexpr std::string_view kLoginRequired = "login_required";
inline constexpr std::string_view kDeviceRevoked = "device_revoked";
inline constexpr std::string_view kForbidden = "forbidden";
// Sent with 409 when a packet id comes again with different text, or when the account has no vault
// yet.
inline constexpr std::string_view kConflict = "conflict";
// Sent with 429 when pairing starts or code lookups reach their count within the ten-minute
// window.
inline constexpr std::string_view kTryLater = "try_later";
inline constexpr std::string_view kInvalidCode = "invalid_code";
inline constexpr std::string_view kInvalidPassword = "invalid_password";
inline constexpr std::string_view kInvalidCredentials = "invalid_credentials";
inline constexpr std::string_view kInvalidProof = "invalid_proof";
// Sent with 400 for a malformed packet, an epoch other than the vault's, a signature that does not
// verify, or an epoch mismatch.
inline constexpr std::string_view kInvalidPacket = "invalid_packet";
inline constexpr std::string_view kUnknownAsset = "unknown_asset";
inline constexpr std::string_view kDigestMismatch = "digest_mismatch";
inline constexpr std::string_view kUploadNotStarted = "upload_not_started";
// Sent with 409 when a pairing approval finds the request no longer pending or past its expiry.
inline constexpr std::string_view kExpired = "expired";
inline constexpr std::string_view kGrantWithdrawn = "grant_withdrawn";
// Quotas of an account: 413 for what it stores, 429 for what it does.
inline constexpr std::string_view kStorageQuota = "storage_quota";
inline constexpr std::string_view kChunkQuota = "chunk_quota";
inline constexpr std::string_view kUploadQuota = "upload_quota";
// Sent with 429 once the count for the current UTC day reaches the configured operations per day.
inline constexpr std::string_view kOperationQuota = "operation_quota";
inline constexpr std::string_view kInternal = "internal_error";
inline constexpr std::string_view kLengthRequired = "length_required";
inline constexpr std::string_view kBusy = "busy";

}  // namespace qb::cloud::codes

namespace qb::cloud::texts {

inline constexpr std::string_view kListening = "listening on ";
inline constexpr std::string_view kNeedsDataDir = "quenbrook-cloud: --data-dir is required";
inline constexpr std::string_view kNeedsDelivery = "quenbrook-cloud: --mail-dir or --dev is required to deliver sign-in codes";
inline constexpr std::string_view kLoopbackOnly = "quenbrook-cloud: without TLS only a loopback address may be used";
inline constexpr std::string_view kDevLoopbackOnly =
    "quenbrook-cloud: --dev answers sign-in codes to anyone, so it listens on a loopback address only";
inline constexpr std::string_view kTlsPair = "quenbrook-cloud: --tls-cert and --tls-key go together";
// Used as the Subject header of each sign-in mail.
inline constexpr std::string_view kMailSubject = "Quenbrook sign-in code";

}  // namespace qb::cloud::texts
