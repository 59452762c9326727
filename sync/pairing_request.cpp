// The new device's side of pairing: it registers an RSA key with the
// service, shows the code, polls for the sealed access material and, once
// approved, installs it and enrols. Also the export and restore of the
// pending sign-in, so that a sign-in waiting for approval survives a
// restart of the core.
#include "base/clock.h"
#include "base/json/value.h"
#include "protocol/records.h"
#include "sync/engine_support.h"
#include "sync/messages.h"
#include "sync/pair_box.h"
#include "sync/pairing_code.h"
#include "sync/pairing_requester.h"
#include "sync/pending_snapshot.h"

namespace qb::sync {
namespace {

// The result the host gets while pairing: the state name and the stored request record.
json::Object PairingState(const PairRequest& request) {
  return json::Object{{"state", "pairing"}, {"pairing", request.ToJson()}};
}

// Both spellings of the cancelled status count, as well as expiry.
bool Withdrawn(std::string_view status) {
  return status == "cancelled" || status == "canceled" || status == "expired";
}

// The service no longer knows the login: a restored sign-in cannot recover.
bool EndsSignIn(const Error& error) {
  // Only a cloud error counts: an HTTP 401, or the code login_required or device_revoked. Local
  // failures never end the sign-in.
  const Error* cloud = error.FindCloud();
  return cloud != nullptr &&
         (cloud->status() == 401 || cloud->code() == "login_required" || cloud->code() == "device_revoked");
}

// The access material is the pending cloud vault's: identity and epoch.
bool MaterialFits(const core::Access& access, const CloudVault& remote) {
  // The installed access must belong to the vault that the sign-in found: matching envelope, the
  // same root public key and the same epoch.
  return EnvelopeMatches(access.envelope, remote) && access.secrets.root_public == remote.root_key &&
         access.secrets.epoch == remote.epoch;
}

// Withdraws the sign-in's request at the service.
qb::Status WithdrawRequest(const Context& ctx, const PendingLogin& p) {
  // Authorised with the login token; the body carries only the request id.
  ASSIGN_OR_RETURN(API a, API::NewAPI(p.endpoint));
  const json::Value body = protocol::PairingCancellation{p.pair.id}.ToJson();
  return a.call(ctx, protocol::kPairingCancel, p.login.token, &body);
}

}  // namespace

PairingRequester::PairingRequester(core::Vault& vault, AccountConnection& connection,
                                   const DeviceDirectory& directory)
    : vault_(vault), connection_(connection), directory_(directory) {}

// Each start generates a fresh key, so a new request never reuses an earlier key. p changes only
// after the service accepted, so a failure leaves p.pair and p.key as they were.
Result<json::Object> PairingRequester::start(const Context& ctx, PendingLogin& p) {
  ASSIGN_OR_RETURN(API a, API::NewAPI(p.endpoint));
  ASSIGN_OR_RETURN(PairingKey key, PairingKey::Generate());
  ASSIGN_OR_RETURN(std::string public_key, key.PublicKey());
  PairRequest request;
  const json::Value body = protocol::PairingStart{public_key, "native", directory_.descriptor()}.ToJson();
  qb::Status started = a.call(ctx, protocol::kPairingStart, p.login.token, &body, &request);
  // Only an HTTP 400 from the service triggers the second try; any other failure is returned as it
  // is.
  if (const Error* cloud = started ? nullptr : started.error().FindCloud(); cloud != nullptr && cloud->status() == 400) {
    // A service that does not take the descriptor.
    const json::Value bare = protocol::PairingStart{public_key, "native", std::nullopt}.ToJson();
    // The request is reset so that fields from the refused call can't mix into the second answer.
    request = PairRequest();
    started = a.call(ctx, protocol::kPairingStart, p.login.token, &bare, &request);
  }
  RETURN_IF_ERROR(started);
  // A missing descriptor or one without a name is replaced with this device's own; a named one
  // from the service is kept.
  if (!request.device_info || request.device_info->name.empty()) request.device_info = directory_.descriptor();
  // A creation time of 0 means the service gave none, so the local clock is used.
  if (request.created == 0) request.created = NowMillis();
  // The key that was sent replaces whatever publicKey the answer held, before the fingerprint and
  // QR text are derived from it.
  request.public_key = std::move(public_key);
  FillPairingFields(request);
  p.pair = std::move(request);
  p.key = std::move(key);
  return PairingState(p.pair);
}

Result<json::Object> PairingRequester::Renew(const Context& ctx) {
  PendingLogin* pending = connection_.pending();
  if (pending == nullptr) return Fail(kSignInBeforePairing);
  // An expired login is dropped here, so later calls report that no sign-in exists.
  if (NowMillis() >= pending->login.expires) {
    connection_.SetPending(nullptr);
    return Fail(kLoginExpired);
  }
  PendingLogin& p = *pending;
  // A live request is withdrawn first; if that fails, the error returns before anything is
  // cleared, so the old request and key stay.
  if (!p.pair.id.empty()) RETURN_IF_ERROR(WithdrawRequest(ctx, p));
  p.pair = PairRequest();
  p.key.reset();
  // Without a known cloud vault no new request is registered, and the empty request is shown.
  if (p.remote) return start(ctx, p);
  return PairingState(p.pair);
}

Result<json::Object> PairingRequester::Complete(const Context& ctx, std::string_view pass) {
  PendingLogin* pending = connection_.pending();
  if (pending == nullptr) return Fail(kPairingCodeFirst);
  const bool remembered = pending->remembered;
  // Only a remembered sign-in is checked for login expiry here.
  if (remembered && NowMillis() >= pending->login.expires) {
    connection_.SetPending(nullptr);
    return Fail(kLoginExpired);
  }
  Result<json::Object> result = complete(ctx, *pending, pass);
  // A successful enrolment has dropped the sign-in already.
  if (!result && remembered && connection_.pending() != nullptr && EndsSignIn(result.error())) {
    connection_.SetPending(nullptr);
  }
  return result;
}

Result<json::Object> PairingRequester::complete(const Context& ctx, PendingLogin& p, std::string_view pass) {
  // With no cloud vault or no key there is no request to poll. A remembered sign-in, such as one
  // restored before pairing began, goes on with the connection instead.
  if (!p.remote || !p.key) {
    if (!p.remembered) return Fail(kPairingCodeFirst);
    return connection_.Continue(ctx, p, pass);
  }
  // The request's expiry is checked locally before any poll. A remembered sign-in registers a new
  // request by itself.
  if (NowMillis() >= p.pair.expires) {
    if (p.remembered) return start(ctx, p);
    return Fail(kPairingCodeExpired);
  }
  ASSIGN_OR_RETURN(API a, API::NewAPI(p.endpoint));
  PairRequest answer;
  RETURN_IF_ERROR(
      a.call(ctx, {protocol::kPairingResult, "id", p.pair.id}, p.login.token, nullptr, &answer));
  // A withdrawn request is replaced only for a remembered sign-in. For others it falls through to
  // the next line, like any status other than approved, and the stored state is returned.
  if (p.remembered && Withdrawn(answer.status)) return start(ctx, p);
  if (answer.status != "approved") return PairingState(p.pair);
  // The box opens only with this request's key and id.
  ASSIGN_OR_RETURN(const core::Access access, openPair(*p.key, p.pair.id, answer.payload));
  // This check comes before InstallAccess, so material for another vault leaves the vault
  // untouched and the request in place.
  if (!MaterialFits(access, *p.remote)) return Fail(kPairingMaterialMismatch);
  RETURN_IF_ERROR(vault_.InstallAccess(access, pass));
  return connection_.Finish(ctx, p, pass);
}

qb::Status PairingRequester::Cancel(const Context& ctx) {
  // Dropped whatever the service answers.
  const std::unique_ptr<PendingLogin> dropped = connection_.TakePending();
  // Nothing pending, or no request registered, succeeds without calling the service.
  if (!dropped || dropped->pair.id.empty()) return {};
  return WithdrawRequest(ctx, *dropped);
}

// Null when nothing is pending. The QR text is rebuilt from the stored code and fingerprint, so an
// unstarted request shows "dosvik-pair-v1::".
json::Value PairingRequester::Pending() const {
  const PendingLogin* pending = connection_.pending();
  if (pending == nullptr) return json::Value();
  const PairRequest& pair = pending->pair;
  return json::RecordBuilder()
      .Add("id", pair.id)
      .Add("code", pair.code)
      .Add("expires", pair.expires)
      .Add("fingerprint", pair.fingerprint)
      .Add("qrCode", pairingQR(pair.code, pair.fingerprint))
      .Add("email", pending->email)
      .Add("deviceInfo", pair.device_info.value_or(DeviceInfo()).ToJson())
      .Add("created", pair.created)
      .Build();
}

Result<std::string> PairingRequester::Export(std::string_view device_key) {
  PendingLogin* pending = connection_.pending();
  // Nothing pending gives an empty text, which counts as success.
  if (pending == nullptr) return std::string();
  json::Value login = pending->ToJson();
  Result<std::string> text = SealPendingSnapshot(login, pending->key ? &*pending->key : nullptr, device_key);
  // The plain copy's strings are wiped after sealing, whatever the seal returned.
  json::WipeStrings(login);
  // Only a sign-in the host really holds renews its request by itself.
  if (text) pending->remembered = true;
  return text;
}

qb::Status PairingRequester::Restore(std::string_view text, std::string_view device_key) {
  // An existing pending sign-in is kept, and an empty text is a no-op; both succeed.
  if (connection_.pending() != nullptr || text.empty()) return {};
  ASSIGN_OR_RETURN(PendingSnapshot snapshot, OpenPendingSnapshot(text, device_key));
  Result<PendingLogin> restored = PendingLogin::FromJson(snapshot.login);
  // The snapshot's strings are wiped before the parse result is checked, so they are wiped on
  // failure too.
  json::WipeStrings(snapshot.login);
  if (!restored) return Fail(restored.error());
  // The endpoint must still build an API, or the restore fails and installs nothing.
  if (Result<API> api = API::NewAPI(restored->endpoint); !api) return Fail(api.error());
  // A stale sign-in is ignored: the host signs in afresh.
  if (restored->login.expires <= NowMillis()) return {};
  restored->key = std::move(snapshot.key);
  // A restored sign-in counts as remembered, so it renews withdrawn or expired requests by itself.
  restored->remembered = true;
  connection_.SetPending(std::make_unique<PendingLogin>(std::move(*restored)));
  return {};
}

void PairingRequester::Forget() { connection_.SetPending(nullptr); }

}  // namespace qb::sync
