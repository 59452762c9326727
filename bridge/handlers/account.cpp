// The account, sign-in and sync actions: each passes the request's fields
// to one engine operation and hands back what it returns.
#include "bridge/handlers/handlers.h"
#include "bridge/status.h"
#include "core/devices/devices.h"

namespace qb::bridge::handlers {

Outcome RequireAccount(Session& session, const Context&, const Request& request) {
  if (!request.device_info.is_null()) {
    auto info = sync::DeviceInfo::FromJson(request.device_info);
    if (!info) return Outcome::Failure(info.error());
    session.engine.SetDeviceInfo(*info);
  }
  return Outcome::Data(StatusReport(session.vault, session.engine));
}

Outcome Sync(Session& session, const Context& ctx, const Request&) {
  const Status synced = session.engine.Sync(ctx);
  // The report carries the engine's new status text beside the error.
  Outcome outcome = Outcome::Data(StatusReport(session.vault, session.engine));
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
  if (Status renamed = core::RenameDevice(session.vault, request.device_id, request.name); !renamed) {
    return Outcome::Failure(renamed.error());
  }
  return Outcome::Data(core::DeviceIdentity(session.vault, request.device_id));
}

Outcome Revoke(Session& session, const Context& ctx, const Request& request) {
  return Outcome::From(session.engine.Revoke(ctx, request.device_id, request.passphrase));
}

Outcome Disconnect(Session& session, const Context& ctx, const Request&) {
  return Outcome::From(session.engine.Disconnect(ctx));
}

Outcome RequestAccountDeletion(Session& session, const Context& ctx, const Request& request) {
  return Outcome::From(session.engine.RequestAccountDeletion(ctx, request.confirm));
}

Outcome RequestCode(Session&, const Context& ctx, const Request& request) {
  return Outcome::From(sync::Engine::RequestCode(ctx, request.endpoint, request.email));
}

Outcome Connect(Session& session, const Context& ctx, const Request& request) {
  sync::Engine::ConnectResult connected = session.engine.Connect(ctx, request.endpoint, request.email, request.code,
                                                                 request.passphrase, request.recovery);
  // The recovery text of a vault just created is handed over even when a
  // later step failed: the cloud vault already exists and opens only with it.
  json::Object data;
  if (!connected.recovery.empty()) data.emplace("recovery", std::move(connected.recovery));
  Outcome outcome = Outcome::Data(json::Value(std::move(data)));
  if (!connected.status) outcome.error = connected.status.error();
  return outcome;
}

Outcome AutoConnect(Session& session, const Context& ctx, const Request& request) {
  return Outcome::From(
      session.engine.AutoConnect(ctx, request.endpoint, request.email, request.code, request.passphrase));
}

Outcome PasswordConnect(Session& session, const Context& ctx, const Request& request) {
  return Outcome::From(session.engine.PasswordConnect(ctx, request.endpoint, request.email, request.code,
                                                      request.password, request.passphrase));
}

Outcome UnlockCloudVault(Session& session, const Context& ctx, const Request& request) {
  return Outcome::From(session.engine.UnlockCloudVault(ctx, request.password, request.passphrase));
}

Outcome ImportRecovery(Session& session, const Context& ctx, const Request& request) {
  return Outcome::From(session.engine.ImportRecovery(ctx, request.text, request.passphrase));
}

Outcome ValidateRecovery(Session& session, const Context&, const Request& request) {
  return Outcome::From(session.engine.ValidateRecovery(request.text));
}

}  // namespace qb::bridge::handlers
