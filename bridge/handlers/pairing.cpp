// Pairing a new device and carrying a sign-in in progress across a restart:
// thin layers over the engine's operations.
#include "bridge/handlers/handlers.h"

namespace qb::bridge::handlers {
namespace {

// {"approved": ...} next to the approval's error.
Outcome Approval(const Status& approved) {
  Outcome out = Outcome::Data(json::Object{{"approved", approved.has_value()}});
  if (!approved) out.error = approved.error();
  return out;
}

}  // namespace

Outcome RenewPairing(Session& session, const Context& ctx, const Request&) {
  return Outcome::From(session.engine.RenewPairing(ctx));
}

Outcome CompletePairing(Session& session, const Context& ctx, const Request& request) {
  return Outcome::From(session.engine.CompletePairing(ctx, request.Text("passphrase")));
}

Outcome CancelPairing(Session& session, const Context& ctx, const Request&) {
  return Outcome::From(session.engine.CancelPairing(ctx));
}

Outcome InspectPairing(Session& session, const Context& ctx, const Request& request) {
  Result<sync::PairRequest> found = session.engine.InspectPairing(ctx, request.Text("code"));
  // The host shows a record even when the lookup failed.
  if (!found) return Outcome{sync::PairRequest().ToJson(), found.error(), std::nullopt};
  return Outcome::Data(found->ToJson());
}

Outcome ApprovePairing(Session& session, const Context& ctx, const Request& request) {
  // "text" is the fingerprint the user confirmed.
  return Approval(
      session.engine.ApprovePairing(ctx, request.Text("code"), request.Text("passphrase"), request.Text("text")));
}

Outcome ApprovePairingQR(Session& session, const Context& ctx, const Request& request) {
  return Approval(session.engine.ApprovePairingQR(ctx, request.Text("text"), request.Text("passphrase")));
}

Outcome PairingGrants(Session& session, const Context& ctx, const Request&) {
  return Outcome::From(session.engine.PairingGrants(ctx));
}

Outcome CancelGrant(Session& session, const Context& ctx, const Request& request) {
  return Outcome::From(session.engine.CancelGrant(ctx, request.Text("deviceId")));
}

// "passphrase" carries the host's device key in the two actions below.
Outcome ExportPendingSession(Session& session, const Context&, const Request& request) {
  return Outcome::From(session.engine.ExportPendingSession(request.Text("passphrase")));
}

Outcome RestorePendingSession(Session& session, const Context&, const Request& request) {
  return Outcome::From(session.engine.RestorePendingSession(request.Text("text"), request.Text("passphrase")));
}

Outcome ForgetPendingSession(Session& session, const Context&, const Request&) {
  session.engine.ForgetPendingSession();
  return Outcome::None();
}

}  // namespace qb::bridge::handlers
