#include "base/json/reader.h"
#include "cloud/messages.h"
#include "cloud/records.h"
#include "cloud/request_body.h"
#include "cloud/service.h"
#include "cloud/statements.h"
#include "core/crypto/records.h"

namespace qb::cloud {
namespace {

// The protocol has no key rotation: every vault stays at its first epoch.
constexpr int64_t kVaultEpoch = 1;
constexpr size_t kMaxEnvelope = 1024 * 1024;

// The body of POST and PUT "/vault".
struct VaultUpload {
  std::string vault_id;
  std::string root_key;
  std::string envelope;
  std::string proof;
};

// Reads the body and checks that the envelope text is an envelope of the
// named vault and root key, so the record can never contradict itself.
Result<VaultUpload> ReadVaultUpload(const HttpRequest& request) {
  ASSIGN_OR_RETURN(json::Value body, JsonBody(request));
  ASSIGN_OR_RETURN(auto fields, json::Fields::Of(body));
  VaultUpload u;
  RETURN_IF_ERROR(Member(fields, "vaultId", u.vault_id));
  RETURN_IF_ERROR(Member(fields, "rootKey", u.root_key));
  RETURN_IF_ERROR(Member(fields, "envelope", u.envelope));
  RETURN_IF_ERROR(Member(fields, "proof", u.proof));
  if (!IsIdentifier(u.vault_id) || !IsBase64Of(u.root_key, 32) || u.envelope.size() > kMaxEnvelope) {
    return Fail(Refuse(400, codes::kBadRequest));
  }
  auto parsed = json::Parse(u.envelope);
  if (!parsed) return Fail(Refuse(400, codes::kBadRequest));
  auto envelope = core::Envelope::FromJson(*parsed);
  if (!envelope || envelope->vault_id != u.vault_id || envelope->root_public != u.root_key) {
    return Fail(Refuse(400, codes::kBadRequest));
  }
  return u;
}

bool VaultStatementHolds(std::string_view tag, const VaultUpload& u, const Session& session) {
  return VerifyStatement(u.root_key, u.proof,
                         {tag, session.account_id, u.vault_id, u.root_key, u.envelope, session.challenge});
}

}  // namespace

Result<HttpResponse> Service::VaultGet(Call& call) {
  RETURN_IF_ERROR(Authenticate(call, ProofRule::kWhenBound, WebSession::kAllowed));
  ASSIGN_OR_RETURN(auto vault, call.tx.VaultOf(call.session.account_id));
  json::Object o;
  o.emplace("vault", vault ? VaultJson(*vault) : json::Value());
  return JsonAnswer(json::Value(std::move(o)));
}

Result<HttpResponse> Service::VaultCreate(Call& call) {
  RETURN_IF_ERROR(Authenticate(call, ProofRule::kLoginToken));
  ASSIGN_OR_RETURN(VaultUpload u, ReadVaultUpload(call.request));
  ASSIGN_OR_RETURN(auto existing, call.tx.VaultOf(call.session.account_id));
  if (existing) return Fail(Refuse(409, codes::kConflict));
  if (!VaultStatementHolds("create", u, call.session)) return Fail(Refuse(400, codes::kInvalidProof));
  RETURN_IF_ERROR(call.tx.InsertVault(call.session.account_id,
                                      CloudVault{u.vault_id, u.root_key, u.envelope, kVaultEpoch, 1}));
  RETURN_IF_ERROR(call.tx.AddEvent(call.session.account_id, "vaultCreated", call.session.device_id, call.now));
  return JsonAnswer(json::Value::EmptyObject());
}

Result<HttpResponse> Service::VaultReplace(Call& call) {
  RETURN_IF_ERROR(Authenticate(call, ProofRule::kLoginToken));
  ASSIGN_OR_RETURN(VaultUpload u, ReadVaultUpload(call.request));
  ASSIGN_OR_RETURN(auto vault, call.tx.VaultOf(call.session.account_id));
  if (!vault) return Fail(Refuse(404, codes::kNotFound));
  if (vault->id != u.vault_id || vault->root_key != u.root_key) return Fail(Refuse(409, codes::kConflict));
  if (!VaultStatementHolds("envelope", u, call.session)) return Fail(Refuse(400, codes::kInvalidProof));
  RETURN_IF_ERROR(call.tx.ReplaceEnvelope(call.session.account_id, u.envelope, vault->version + 1));
  RETURN_IF_ERROR(call.tx.AddEvent(call.session.account_id, "envelopeReplaced", call.session.device_id, call.now));
  return JsonAnswer(json::Value::EmptyObject());
}

}  // namespace qb::cloud
