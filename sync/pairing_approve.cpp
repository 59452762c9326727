// The approving device's side of pairing: an enrolled device looks up a
// new device's request by its code, and after the user has compared the
// fingerprint seals the vault's access material to the request's key.
#include "base/clock.h"
#include "base/json/writer.h"
#include "protocol/records.h"
#include "sync/engine_support.h"
#include "sync/messages.h"
#include "sync/pair_box.h"
#include "sync/pairing_approver.h"
#include "sync/pairing_code.h"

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
        .Add("key", access.secrets.key.ExportBase64())
        .Add("epoch", access.secrets.epoch)
        .Build();
  }
  return Fail(kUnsupportedDeviceKind);
}

}  // namespace

Result<DeviceSession> PairingApprover::session() const {
  ASSIGN_OR_RETURN(StoredSession stored, StoredSession::Read(vault_));
  if (!stored.settings.signed_in()) return Fail(kAccountNotConnected);
  return DeviceSession::Open(std::move(stored));
}

Result<PairRequest> PairingApprover::inspect(const Context& ctx, DeviceSession& session, std::string_view code) const {
  ASSIGN_OR_RETURN(std::string normalised, normalizePairingCode(code));
  PairRequest request;
  RETURN_IF_ERROR(session.api.call(ctx, {protocol::kPairingLookup, "code", normalised}, session.token(),
                                   nullptr, &request));
  FillPairingFields(request);
  return request;
}

Result<PairRequest> PairingApprover::Inspect(const Context& ctx, std::string_view code) const {
  ASSIGN_OR_RETURN(DeviceSession session, session());
  return inspect(ctx, session, code);
}

qb::Status PairingApprover::Approve(const Context& ctx, std::string_view code, std::string_view pass,
                                    std::string_view expected) const {
  ASSIGN_OR_RETURN(DeviceSession session, session());
  ASSIGN_OR_RETURN(PairRequest request, inspect(ctx, session, code));
  if (expected.empty() || expected != request.fingerprint) return Fail(kFingerprintNotConfirmed);
  if (request.status != "pending" || NowMillis() >= request.expires) return Fail(kPairingRequestInvalid);
  ASSIGN_OR_RETURN(core::Access access, vault_.Access(pass));
  if (request.account_id != session.account() || request.vault_id != access.envelope.vault_id) {
    return Fail(kPairingRequestElsewhere);
  }
  ASSIGN_OR_RETURN(json::Value material, AccessMaterial(access, request.kind));
  Result<std::string> box = sealPair(request.public_key, request.id, material);
  json::WipeStrings(material);
  if (!box) return Fail(box.error());
  const json::Value body = protocol::PairingApproval{request.id, std::move(*box)}.ToJson();
  return session.api.call(ctx, protocol::kPairingApprove, session.token(), &body);
}

Result<json::Value> PairingApprover::Grants(const Context& ctx) const {
  ASSIGN_OR_RETURN(DeviceSession session, session());
  json::Value answer;
  RETURN_IF_ERROR(session.api.call(ctx, protocol::kPairingList, session.token(), nullptr, &answer));
  return answer;
}

qb::Status PairingApprover::CancelGrant(const Context& ctx, std::string_view id) const {
  ASSIGN_OR_RETURN(DeviceSession session, session());
  const json::Value body = protocol::PairingCancellation{std::string(id)}.ToJson();
  return session.api.call(ctx, protocol::kPairingCancel, session.token(), &body);
}

}  // namespace qb::sync
