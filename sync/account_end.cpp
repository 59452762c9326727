// The account's end on this device: signing out and the deletion request.
#include <algorithm>

#include "sync/account_connection.h"
#include "sync/messages.h"

namespace qb::sync {
namespace {

// The longest request id accepted; the tests take 80 characters and refuse 81.
inline constexpr size_t kMaxRequestIdLength = 80;

// A receipt is accepted only if all of these hold: its id has 1 to 80 ASCII letters, digits, '_'
// or '-'; its state is one of the three names; and its created time is positive. For example,
// "caf\xc3\xa9" fails because the bytes above 0x7f are in none of the ranges.
bool ValidReceipt(const DeletionReceipt& r) {
  const bool id_ok = !r.request_id.empty() && r.request_id.size() <= kMaxRequestIdLength &&
                     std::all_of(r.request_id.begin(), r.request_id.end(), [](char c) {
                       return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                              c == '_' || c == '-';
                     });
  const bool state_ok = r.state == "requested" || r.state == "processing" || r.state == "completed";
  return id_ok && state_ok && r.created > 0;
}

}  // namespace

Result<json::Value> AccountConnection::RequestAccountDeletion(const Context& ctx) {
  ASSIGN_OR_RETURN(StoredSession stored, StoredSession::Read(vault_));
  // A request needs signed-in settings, an account id and a device secret; otherwise nothing is
  // sent.
  if (!stored.settings.signed_in() || stored.settings.account_id.empty() || stored.device.secret.empty()) {
    return Fail(kConnectAccountFirst);
  }
  ASSIGN_OR_RETURN(DeviceSession session, DeviceSession::Open(std::move(stored)));
  const json::Value body(json::Object{{"confirm", true}});
  DeletionReceipt receipt;
  RETURN_IF_ERROR(session.api.call(ctx, protocol::kAccountDeletion, session.token(), &body, &receipt));
  // The receipt is checked before anything is written, so a bad answer leaves the session
  // untouched.
  if (!ValidReceipt(receipt)) return Fail(kInvalidDeletionReceipt);
  json::Value stored_receipt = receipt.ToJson();
  // One config update clears the session fields and stores the receipt together. If it fails, the
  // error is returned even though the service has already accepted the request.
  if (!vault_.UpdateConfig(json::Object{{"token", nullptr},
                                        {"accountId", nullptr},
                                        {"email", nullptr},
                                        {"sessionExpires", nullptr},
                                        {"accountDeletionRequest", stored_receipt}})) {
    return Fail(kDeletionNotStored);
  }
  status_.Set(kStatusDeletionRequested);
  return stored_receipt;
}

// The token is cleared before any network step, so the local sign-out holds whatever the service
// answers. The result is an error only when that clearing fails.
qb::Status AccountConnection::Disconnect(const Context& ctx) {
  // Signing out never waits for the settings to read well: a session that
  // cannot be read is dropped here and reported as not confirmed.
  Result<StoredSession> stored = StoredSession::Read(vault_);
  RETURN_IF_ERROR(vault_.UpdateConfig(json::Object{{"token", nullptr}}));
  status_.Set(kStatusSignedOut);
  // When the settings read well and show no sign-in, nothing is sent.
  if (stored && !stored->settings.signed_in()) return {};
  Result<DeviceSession> session =
      stored ? DeviceSession::Open(std::move(*stored)) : Result<DeviceSession>(std::unexpected(stored.error()));
  const json::Value empty = json::Value::EmptyObject();
  qb::Status signed_out = session ? session->api.call(ctx, protocol::kLogout, session->token(), &empty)
                                  : qb::Status(std::unexpected(session.error()));
  if (!signed_out) {
    const Error* cloud = signed_out.error().FindCloud();
    // A 401 or 403 means the service already treats the session as over, so the status stays
    // signed out. Any other failure, including one without a cloud status, marks the sign-out
    // unconfirmed.
    if (cloud == nullptr || (cloud->status() != 401 && cloud->status() != 403)) {
      status_.Set(kStatusSignOutUnconfirmed);
    }
  }
  return {};
}

}  // namespace qb::sync
