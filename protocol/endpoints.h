#pragma once

// The service's endpoints: the one table the service routes by and the
// device's client sends from.

#include <cstddef>
#include <string_view>

#include "protocol/limits.h"

namespace qb::protocol {

// The bearer token an endpoint takes.
enum class TokenKind {
  kNone,     // open to anyone (sign-in)
  kSession,  // any live session: a login token or a device's session
  kDevice,   // a device's session
};

// When a request must carry the request proof.
enum class Proof {
  kNever,      // a login token as it is
  kWhenBound,  // a login token as it is; a device's session with a proof
  kAlways,     // always (only a device's session can)
};

// Whether a browser's web session (a login session whose "web" pairing was
// approved; it has no device key, so it cannot prove requests) may call
// the endpoint: the reads of the account's library, and ending itself.
enum class WebSession { kRefused, kAllowed };

struct Endpoint {
  std::string_view method;
  std::string_view path;
  bool prefix = false;  // the path is a prefix followed by one identifier
  TokenKind token = TokenKind::kNone;
  Proof proof = Proof::kNever;
  WebSession web = WebSession::kRefused;
  size_t body_limit = kMaxFormBody;

  // Whether a request path names this endpoint.
  bool Matches(std::string_view request_path) const;
};

inline constexpr Endpoint kAuthStart{"POST", "/auth/start"};
inline constexpr Endpoint kAuthVerify{"POST", "/auth/verify"};
inline constexpr Endpoint kAuthPassword{"POST", "/auth/password"};
inline constexpr Endpoint kAuthMe{"GET", "/auth/me", false, TokenKind::kDevice, Proof::kAlways};
inline constexpr Endpoint kAuthRefresh{"POST", "/auth/refresh", false, TokenKind::kDevice, Proof::kAlways};
inline constexpr Endpoint kLogout{"POST", "/logout", false, TokenKind::kSession, Proof::kWhenBound,
                                  WebSession::kAllowed};
inline constexpr Endpoint kVaultGet{"GET", "/vault", false, TokenKind::kSession, Proof::kWhenBound,
                                    WebSession::kAllowed};
inline constexpr Endpoint kVaultCreate{"POST",          "/vault",           false, TokenKind::kSession,
                                       Proof::kNever,   WebSession::kRefused, kMaxRecordBody};
inline constexpr Endpoint kVaultReplace{"PUT",         "/vault",            false, TokenKind::kSession,
                                        Proof::kNever, WebSession::kRefused, kMaxRecordBody};
inline constexpr Endpoint kDeviceEnroll{"POST",        "/devices/enroll",   false, TokenKind::kSession,
                                        Proof::kNever, WebSession::kRefused, kMaxRecordBody};
inline constexpr Endpoint kDeviceList{"GET", "/devices", false, TokenKind::kDevice, Proof::kAlways,
                                      WebSession::kAllowed};
inline constexpr Endpoint kDeviceMetadata{"POST",         "/devices/metadata", false, TokenKind::kDevice,
                                          Proof::kAlways, WebSession::kRefused, kMaxRecordBody};
inline constexpr Endpoint kDeviceRevoke{"POST", "/devices/revoke", false, TokenKind::kDevice, Proof::kAlways};
inline constexpr Endpoint kOperationList{"GET", "/operations", false, TokenKind::kDevice, Proof::kAlways,
                                         WebSession::kAllowed};
inline constexpr Endpoint kOperationPost{"POST",         "/operations",       false, TokenKind::kDevice,
                                         Proof::kAlways, WebSession::kRefused, kMaxPacketBody};
inline constexpr Endpoint kAssetInit{"POST", "/assets/init", false, TokenKind::kDevice, Proof::kAlways};
inline constexpr Endpoint kAssetPut{"PUT",          "/assets/",          true, TokenKind::kDevice,
                                    Proof::kAlways, WebSession::kRefused, kMaxChunkBody};
inline constexpr Endpoint kAssetGet{"GET", "/assets/", true, TokenKind::kDevice, Proof::kAlways,
                                    WebSession::kAllowed};
inline constexpr Endpoint kEventList{"GET", "/events", false, TokenKind::kDevice, Proof::kAlways};
inline constexpr Endpoint kAccountDeletion{"POST", "/account/deletion", false, TokenKind::kDevice, Proof::kAlways};
inline constexpr Endpoint kPairingStart{"POST",        "/pairing/start",    false, TokenKind::kSession,
                                        Proof::kNever, WebSession::kRefused, kMaxRecordBody};
inline constexpr Endpoint kPairingResult{"GET", "/pairing/result", false, TokenKind::kSession, Proof::kNever,
                                         WebSession::kAllowed};
inline constexpr Endpoint kPairingLookup{"GET", "/pairing/lookup", false, TokenKind::kDevice, Proof::kAlways};
inline constexpr Endpoint kPairingApprove{"POST",         "/pairing/approve",  false, TokenKind::kDevice,
                                          Proof::kAlways, WebSession::kRefused, kMaxRecordBody};
inline constexpr Endpoint kPairingCancel{"POST", "/pairing/cancel", false, TokenKind::kSession, Proof::kWhenBound};
inline constexpr Endpoint kPairingList{"GET", "/pairing/list", false, TokenKind::kDevice, Proof::kAlways};

}  // namespace qb::protocol
