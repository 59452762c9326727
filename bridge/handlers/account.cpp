// The account, sign-in and sync actions: each passes the request's fields
// to one engine operation and hands back what it returns.
#include "bridge/handlers/handlers.h"
#include "bridge/status.h"
#include "core/devices/devices.h"

namespace qb::bridge::handlers {

Outcome RequireAccount(Session& session, const Context&, const Request& request) {
  // With no device info in the request, the engine is left as it is and only the report is built.
  if (std::optional<sync::DeviceInfo> info = request.DeviceInfo()) session.engine.SetDeviceInfo(*info);
  return Outcome::Data(StatusReport(session.vault, session.engine));
}

Outcome Sync(Session& session, const Context& ctx, const Request&) {
  const Status synced = session.engine.Sync(ctx);
  // The report carries the engine's new status text beside the error.
  Outcome outcome = Outcome::Data(StatusReport(session.vault, session.engine));
  // A failed sync still answers with the report; the outcome carries both the data and the error.
  if (!synced) outcome.error = synced.error();
  return outcome;
}

Outcome Events(Session& session, const Context& ctx, const Request&) {
  return Outcome::From(session.engine.Events(ctx));
}

Outcome Devices(Session& session, const Context& ctx, const Request&) {
  return Outcome::From(session.engine.Devices(ctx));
}

Outcome RenameDevice(Session& session, const Context& ctx, const Request& request) {
  // The fetch refreshes the directory the new name is checked against.
  if (auto devices = session.engine.Devices(ctx); !devices) return Outcome::Failure(devices.error());
  const std::string& device_id = request.Text("deviceId");
  if (Status renamed = core::RenameDevice(session.vault, device_id, request.Text("name")); !renamed) {
    return Outcome::Failure(renamed.error());
  }
  // The answer is the renamed device's identity, read from the vault after the change.
  return Outcome::Data(core::DeviceIdentity(session.vault, device_id));
}

Outcome Revoke(Session& session, const Context& ctx, const Request& request) {
  return Outcome::From(session.engine.Revoke(ctx, request.Text("deviceId"), request.Text("passphrase")));
}

Outcome Disconnect(Session& session, const Context& ctx, const Request&) {
  return Outcome::From(session.engine.Disconnect(ctx));
}

Outcome RequestAccountDeletion(Session& session, const Context& ctx, const Request& request) {
  return Outcome::From(session.engine.RequestAccountDeletion(ctx, request.Bool("confirm")));
}

Outcome RequestCode(Session&, const Context& ctx, const Request& request) {
  // No session state is used: the code request goes straight to the engine's static call with the
  // request's endpoint and email.
  return Outcome::From(sync::Engine::RequestCode(ctx, request.Text("endpoint"), request.Text("email")));
}

Outcome Connect(Session& session, const Context& ctx, const Request& request) {
  sync::Engine::ConnectResult connected =
      session.engine.Connect(ctx, request.Text("endpoint"), request.Text("email"), request.Text("code"),
                             request.Text("passphrase"), request.Bool("recovery"));
  // The recovery text of a vault just created is handed over even when a
  // later step failed: the cloud vault already exists and opens only with it.
  json::Object data;
  // With no recovery text the data is an empty object.
  if (!connected.recovery.empty()) data.emplace("recovery", std::move(connected.recovery));
  Outcome outcome = Outcome::Data(json::Value(std::move(data)));
  // The error travels beside the data, so a failed connect can still deliver the recovery text.
  if (!connected.status) outcome.error = connected.status.error();
  return outcome;
}

Outcome AutoConnect(Session& session, const Context& ctx, const Request& request) {
  return Outcome::From(session.engine.AutoConnect(ctx, request.Text("endpoint"), request.Text("email"),
                                                  request.Text("code"), request.Text("passphrase")));
}

Outcome PasswordConnect(Session& session, const Context& ctx, const Request& request) {
  return Outcome::From(session.engine.PasswordConnect(ctx, request.Text("endpoint"), request.Text("email"),
                                                      request.Text("code"), request.Text("password"),
                                                      request.Text("passphrase")));
}

Outcome UnlockCloudVault(Session& session, const Context& ctx, const Request& request) {
  return Outcome::From(session.engine.UnlockCloudVault(ctx, request.Text("password"), request.Text("passphrase")));
}

Outcome ImportRecovery(Session& session, const Context& ctx, const Request& request) {
  return Outcome::From(session.engine.ImportRecovery(ctx, request.Text("text"), request.Text("passphrase")));
}

Outcome ValidateRecovery(Session& session, const Context&, const Request& request) {
  // Only the text is checked; the context is not passed to the engine.
  return Outcome::From(session.engine.ValidateRecovery(request.Text("text")));
}

}  // namespace qb::bridge::handlers
