/*
 * HTTP handlers for the one vault an account may hold: read it, create it, and replace its
 * envelope. Create and replace share two steps. ReadVaultUpload checks the body and that the
 * envelope names the same vault and root key. VaultStatementHolds checks the proof against a
 * statement built from the upload and the session. Each handler authenticates first and reads the
 * account's vault in the call's transaction. The writing handlers then insert or update the vault
 * and record an account event in that transaction.
 */
#include "base/json/reader.h"
#include "cloud/messages.h"
#include "cloud/records.h"
#include "cloud/request_body.h"
#include "cloud/service.h"
#include "core/crypto/records.h"
#include "protocol/limits.h"
#include "protocol/records.h"
#include "protocol/statement_signature.h"
#include "protocol/statements.h"

namespace qb::cloud {
namespace {

// The protocol has no key rotation: every vault stays at its first epoch.
constexpr int64_t kVaultEpoch = 1;

// Reads the body and checks that the envelope text is an envelope of the
// named vault and root key, so the record can never contradict itself.
Result<protocol::VaultUpload> ReadVaultUpload(const HttpRequest& request) {
  ASSIGN_OR_RETURN(json::Value body, JsonBody(request));
  auto read = protocol::VaultUpload::FromJson(body);
  if (!read) return Fail(Refuse(400, codes::kBadRequest));
  protocol::VaultUpload& u = *read;
  // The root key must decode to 32 bytes. The envelope's length is capped before it is parsed as
  // JSON.
  if (!IsIdentifier(u.vault_id) || !IsBase64Of(u.root_key, 32) || u.envelope.size() > protocol::kMaxEnvelopeText) {
    return Fail(Refuse(400, codes::kBadRequest));
  }
  auto parsed = json::Parse(u.envelope);
  if (!parsed) return Fail(Refuse(400, codes::kBadRequest));
  auto envelope = core::Envelope::FromJson(*parsed);
  // An envelope that parses but belongs to another vault or root key is refused like a malformed
  // body.
  if (!envelope || envelope->vault_id != u.vault_id || envelope->root_public != u.root_key) {
    return Fail(Refuse(400, codes::kBadRequest));
  }
  return std::move(u);
}

// The kind, account, vault, root key, envelope and the session's challenge all go into the
// statement checked against the proof under the upload's own root key. So a proof made for a
// create does not pass as a replace, and one made under another session's challenge does not pass
// here.
bool VaultStatementHolds(protocol::VaultStatementKind kind, const protocol::VaultUpload& u, const Session& session) {
  return protocol::VerifyStatement(u.root_key, u.proof,
                                   protocol::VaultStatement({.kind = kind,
                                                             .account = session.account_id,
                                                             .vault = u.vault_id,
                                                             .root_key = u.root_key,
                                                             .envelope = u.envelope,
                                                             .challenge = session.challenge}));
}

}  // namespace

Result<HttpResponse> Service::VaultGet(Call& call) {
  RETURN_IF_ERROR(Authenticate(call));
  ASSIGN_OR_RETURN(auto vault, call.tx.VaultOf(call.session.account_id));
  json::Object o;
  // An account without a vault gets 200 with "vault": null, not 404.
  o.emplace("vault", vault ? vault->ToJson() : json::Value());
  return JsonAnswer(json::Value(std::move(o)));
}

Result<HttpResponse> Service::VaultCreate(Call& call) {
  RETURN_IF_ERROR(Authenticate(call));
  ASSIGN_OR_RETURN(protocol::VaultUpload u, ReadVaultUpload(call.request));
  ASSIGN_OR_RETURN(auto existing, call.tx.VaultOf(call.session.account_id));
  // The conflict is checked before the proof, so a second create is refused with 409 even when its
  // proof is valid.
  if (existing) return Fail(Refuse(409, codes::kConflict));
  if (!VaultStatementHolds(protocol::VaultStatementKind::kCreate, u, call.session)) {
    return Fail(Refuse(400, codes::kInvalidProof));
  }
  RETURN_IF_ERROR(call.tx.InsertVault(call.session.account_id,
                                      CloudVault{u.vault_id, u.root_key, u.envelope, kVaultEpoch, 1}));
  RETURN_IF_ERROR(call.tx.AddEvent(call.session.account_id, "vaultCreated", call.session.device_id, call.now));
  return JsonAnswer(json::Value::EmptyObject());
}

Result<HttpResponse> Service::VaultReplace(Call& call) {
  RETURN_IF_ERROR(Authenticate(call));
  ASSIGN_OR_RETURN(protocol::VaultUpload u, ReadVaultUpload(call.request));
  ASSIGN_OR_RETURN(auto vault, call.tx.VaultOf(call.session.account_id));
  if (!vault) return Fail(Refuse(404, codes::kNotFound));
  // Only the envelope may change: a different vault id or root key is a conflict, not a
  // replacement.
  if (vault->id != u.vault_id || vault->root_key != u.root_key) return Fail(Refuse(409, codes::kConflict));
  if (!VaultStatementHolds(protocol::VaultStatementKind::kEnvelope, u, call.session)) {
    return Fail(Refuse(400, codes::kInvalidProof));
  }
  // The version is the stored one plus one, e.g. 1 becomes 2 on the first replace.
  RETURN_IF_ERROR(call.tx.ReplaceEnvelope(call.session.account_id, u.envelope, vault->version + 1));
  RETURN_IF_ERROR(call.tx.AddEvent(call.session.account_id, "envelopeReplaced", call.session.device_id, call.now));
  return JsonAnswer(json::Value::EmptyObject());
}

}  // namespace qb::cloud
