// The approving device's side of pairing: an enrolled device looks up a
// new device's request by its code, and after the user has compared the
// fingerprint seals the vault's access material to the request's key.
#include "base/clock.h"
#include "base/json/writer.h"
#include "core/model/state.h"
#include "sync/engine.h"
#include "sync/engine_support.h"
#include "sync/pair_box.h"
#include "sync/pairing_code.h"
#include "sync/session.h"

namespace qb::sync {
namespace {

// What a request of `kind` receives: a device running this core the whole
// access record, a browser client only the vault key and the identity of
// the vault (no root secret, no password or recovery box).
Result<json::Value> AccessMaterial(const core::Access& access, std::string_view kind) {
  if (kind == "native") return access.ToJson();
  if (kind == "web") {
    return json::RecordBuilder()
        .Add("envelope", json::RecordBuilder()
                             .Add("vaultId", access.envelope.vault_id)
                             .Add("rootPublic", access.envelope.root_public)
                             .Build())
        .Add("key", access.secrets.key)
        .Add("epoch", access.secrets.epoch)
        .Build();
  }
  return Fail(kUnsupportedDeviceKind);
}

}  // namespace

Result<Engine::PairingSession> Engine::pairingAPI() const {
  ASSIGN_OR_RETURN(core::State state, vault_.Snapshot());
  const json::Object& config = state.config_map();
  PairingSession session;
  session.token = WipedString(ConfigText(config, "token"));
  if (session.token.get().empty()) return Fail(kAccountNotConnected);
  ASSIGN_OR_RETURN(API api, API::NewAPI(ConfigText(config, "endpoint")));
  api.set_signing_secret(std::move(state.device_secret));
  session.api.emplace(std::move(api));
  return session;
}

Result<PairRequest> Engine::inspectPairing(const Context& ctx, std::string_view code) {
  ASSIGN_OR_RETURN(PairingSession session, pairingAPI());
  ASSIGN_OR_RETURN(std::string normalised, normalizePairingCode(code));
  PairRequest request;
  RETURN_IF_ERROR(session.api->call(ctx, "GET", "/pairing/lookup?code=" + QueryEscape(normalised),
                                    session.token.get(), nullptr, &request));
  FillPairingFields(request);
  return request;
}

Result<PairRequest> Engine::InspectPairing(const Context& ctx, std::string_view code) {
  MutexLock lock(mu_);
  return inspectPairing(ctx, code);
}

qb::Status Engine::ApprovePairing(const Context& ctx, std::string_view code, std::string_view pass,
                              std::string_view expected) {
  MutexLock lock(mu_);
  ASSIGN_OR_RETURN(PairRequest request, inspectPairing(ctx, code));
  if (expected.empty() || expected != request.fingerprint) return Fail(kFingerprintNotConfirmed);
  if (request.status != "pending" || NowMillis() >= request.expires) return Fail(kPairingRequestInvalid);
  ASSIGN_OR_RETURN(core::Access access, vault_.Access(pass));
  ASSIGN_OR_RETURN(core::State state, vault_.Snapshot());
  if (request.account_id != ConfigText(state.config_map(), "accountId") ||
      request.vault_id != access.envelope.vault_id) {
    return Fail(kPairingRequestElsewhere);
  }
  ASSIGN_OR_RETURN(json::Value material, AccessMaterial(access, request.kind));
  Result<std::string> box = sealPair(request.public_key, request.id, material);
  json::WipeStrings(material);
  if (!box) return Fail(box.error());
  ASSIGN_OR_RETURN(PairingSession session, pairingAPI());
  const json::Value body = json::RecordBuilder().Add("id", request.id).Add("payload", std::move(*box)).Build();
  return session.api->call(ctx, "POST", "/pairing/approve", session.token.get(), &body);
}

qb::Status Engine::ApprovePairingQR(const Context& ctx, std::string_view payload, std::string_view pass) {
  ASSIGN_OR_RETURN(PairingQR qr, parsePairingQR(payload));
  return ApprovePairing(ctx, qr.code, pass, qr.fingerprint);
}

Result<json::Value> Engine::PairingGrants(const Context& ctx) {
  MutexLock lock(mu_);
  ASSIGN_OR_RETURN(PairingSession session, pairingAPI());
  json::Value answer;
  RETURN_IF_ERROR(session.api->call(ctx, "GET", "/pairing/list", session.token.get(), nullptr, &answer));
  return answer;
}

qb::Status Engine::CancelGrant(const Context& ctx, std::string_view id) {
  MutexLock lock(mu_);
  ASSIGN_OR_RETURN(PairingSession session, pairingAPI());
  const json::Value body = json::RecordBuilder().Add("id", std::string(id)).Build();
  return session.api->call(ctx, "POST", "/pairing/cancel", session.token.get(), &body);
}

}  // namespace qb::sync
