/*
 * Handles a signed-in session's device requests: enrolling its device, listing the account's
 * devices, renaming one, and revoking one. Each handler authenticates first, validates the body,
 * then reads and writes through the call's transaction call.tx. Enrollment and revocation also
 * record an account event. A refusal is a failed Result carrying an HTTP status and code.
 * Enrollment and revocation are accepted only with a statement signed under the vault's root key,
 * so an account without a vault can do neither.
 */
#include "base/json/writer.h"
#include "cloud/messages.h"
#include "cloud/records.h"
#include "cloud/request_body.h"
#include "cloud/service.h"
#include "protocol/limits.h"
#include "protocol/records.h"
#include "protocol/statement_signature.h"
#include "protocol/statements.h"

namespace qb::cloud {
namespace {

// Name ciphers are opaque here; only emptiness and the protocol's size cap are checked.
bool NameCipherFits(std::string_view name) { return !name.empty() && name.size() <= protocol::kMaxNameCipher; }

}  // namespace

Result<HttpResponse> Service::DeviceEnroll(Call& call) {
  RETURN_IF_ERROR(Authenticate(call));
  ASSIGN_OR_RETURN(json::Value body, JsonBody(call.request));
  auto enrollment = protocol::Enrollment::FromJson(body);
  if (!enrollment || !NameCipherFits(enrollment->name_cipher)) return Fail(Refuse(400, codes::kBadRequest));
  Device device;
  device.id = std::move(enrollment->device_id);
  device.public_key = std::move(enrollment->public_key);
  device.name_cipher = std::move(enrollment->name_cipher);
  const std::string& proof = enrollment->proof;
  // The public key must be base64 of exactly 32 bytes.
  if (!IsIdentifier(device.id) || !IsBase64Of(device.public_key, 32)) return Fail(Refuse(400, codes::kBadRequest));
  // A session belongs to one device for its whole life.
  if (!call.session.device_id.empty() && call.session.device_id != device.id) {
    return Fail(Refuse(409, codes::kConflict));
  }
  ASSIGN_OR_RETURN(auto vault, call.tx.VaultOf(call.session.account_id));
  if (!vault) return Fail(Refuse(409, codes::kConflict));
  // The statement binds the account, vault, device, key and the session's challenge, so a proof
  // made over another challenge does not verify.
  if (!protocol::VerifyStatement(vault->root_key, proof,
                                 protocol::EnrollStatement({.account = call.session.account_id,
                                                            .vault = vault->id,
                                                            .device = device.id,
                                                            .public_key = device.public_key,
                                                            .challenge = call.session.challenge}))) {
    return Fail(Refuse(400, codes::kInvalidProof));
  }
  ASSIGN_OR_RETURN(auto existing, call.tx.DeviceOf(call.session.account_id, device.id));
  // Enrolling a known device again is allowed and keeps its creation time; a revoked device stays
  // out.
  if (existing && existing->revoked) return Fail(Refuse(403, codes::kDeviceRevoked));
  // The stored certificate keeps the challenge and the proof that admitted the device.
  ASSIGN_OR_RETURN(device.certificate,
                   json::Marshal(protocol::DeviceCertificate{call.session.challenge, proof}.ToJson()));
  device.created = existing ? existing->created : call.now;
  device.seen = call.now;
  RETURN_IF_ERROR(call.tx.PutDevice(call.session.account_id, device));
  // Ties the session to this device, so a later enrollment of another id through it gets the 409
  // above.
  RETURN_IF_ERROR(call.tx.BindSession(call.session.token_digest, device.id));
  RETURN_IF_ERROR(call.tx.AddEvent(call.session.account_id, "deviceEnrolled", device.id, call.now));
  return JsonAnswer(json::Value::EmptyObject());
}

Result<HttpResponse> Service::DeviceList(Call& call) {
  RETURN_IF_ERROR(Authenticate(call));
  ASSIGN_OR_RETURN(auto devices, call.tx.DevicesOf(call.session.account_id));
  json::Array list;
  for (const Device& d : devices) list.push_back(d.ToJson());
  json::Object o;
  o.emplace("devices", std::move(list));
  return JsonAnswer(json::Value(std::move(o)));
}

Result<HttpResponse> Service::DeviceMetadata(Call& call) {
  RETURN_IF_ERROR(Authenticate(call));
  ASSIGN_OR_RETURN(const protocol::DescriptorUpdate update, RecordBody<protocol::DescriptorUpdate>(call.request));
  if (!NameCipherFits(update.name_cipher)) return Fail(Refuse(400, codes::kBadRequest));
  // Only the device bound to the session can be renamed this way.
  RETURN_IF_ERROR(call.tx.SetDeviceName(call.session.account_id, call.session.device_id, update.name_cipher));
  return JsonAnswer(json::Value::EmptyObject());
}

Result<HttpResponse> Service::DeviceRevoke(Call& call) {
  RETURN_IF_ERROR(Authenticate(call));
  ASSIGN_OR_RETURN(json::Value body, JsonBody(call.request));
  auto revocation = protocol::Revocation::FromJson(body);
  if (!revocation) return Fail(Refuse(400, codes::kBadRequest));
  const std::string& device_id = revocation->device_id;
  ASSIGN_OR_RETURN(auto device, call.tx.DeviceOf(call.session.account_id, device_id));
  if (!device) return Fail(Refuse(404, codes::kNotFound));
  ASSIGN_OR_RETURN(auto vault, call.tx.VaultOf(call.session.account_id));
  if (!vault) return Fail(Refuse(409, codes::kConflict));
  // The statement includes the vault's current version, so a proof made against an earlier version
  // no longer verifies.
  if (!protocol::VerifyStatement(vault->root_key, revocation->proof,
                                 protocol::RevokeStatement({.account = call.session.account_id,
                                                            .vault = vault->id,
                                                            .device = device_id,
                                                            .vault_version = vault->version}))) {
    return Fail(Refuse(400, codes::kInvalidProof));
  }
  // The lock is taken only once the proof has checked out, before the device is marked revoked.
  RETURN_IF_ERROR(LockAgainstPosts(call));
  RETURN_IF_ERROR(call.tx.RevokeDevice(call.session.account_id, device_id));
  RETURN_IF_ERROR(call.tx.AddEvent(call.session.account_id, "deviceRevoked", device_id, call.now));
  return JsonAnswer(json::Value::EmptyObject());
}

}  // namespace qb::cloud
