#include <algorithm>

#include "base/json/writer.h"
#include "cloud/credentials.h"
#include "cloud/messages.h"
#include "cloud/records.h"
#include "cloud/request_body.h"
#include "cloud/rsa_key.h"
#include "cloud/service.h"
#include "protocol/records.h"

namespace qb::cloud {
namespace {

constexpr std::string_view kCodeAlphabet = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";
constexpr size_t kCodeLength = 12;
constexpr int64_t kPairingLifetimeMillis = 10 * 60 * 1000;
constexpr size_t kMaxPayload = 65536;
constexpr size_t kMaxDeviceText = 256;
constexpr int64_t kRateWindowMillis = 10 * 60 * 1000;
constexpr int64_t kMaxStartsPerWindow = 10;
constexpr int64_t kMaxLookupsPerWindow = 30;

// The descriptor a new device sends (`sent`, as it came; `info`, as read):
// absent or null, or an object of the four texts and nothing else. Returns
// its canonical text ("" when absent).
Result<std::string> DeviceInfoText(const json::Value* sent, const std::optional<protocol::DeviceInfo>& info) {
  if (!info) return std::string();
  json::Value canonical = info->ToJson();
  for (const auto& [key, value] : sent->as_object()) {
    const bool known =
        std::ranges::any_of(canonical.as_record(), [&](const auto& field) { return field.first == key; });
    if (!known || !value.is_string() || value.as_string().size() > kMaxDeviceText) {
      return Fail(Refuse(400, codes::kBadRequest));
    }
  }
  return json::Marshal(canonical);
}

// Pending requests past their time are reported as expired.
PairingRequest AsSeen(PairingRequest p, int64_t now) {
  if (p.status == "pending" && p.expires <= now) p.status = "expired";
  return p;
}

}  // namespace

Result<HttpResponse> Service::PairingStart(Call& call) {
  RETURN_IF_ERROR(Authenticate(call));
  ASSIGN_OR_RETURN(json::Value body, JsonBody(call.request));
  auto start = protocol::PairingStart::FromJson(body);
  if (!start || (start->kind != "native" && start->kind != "web") || !IsPairingPublicKey(start->public_key)) {
    return Fail(Refuse(400, codes::kBadRequest));
  }
  PairingRequest p;
  ASSIGN_OR_RETURN(p.device_info, DeviceInfoText(body.Find("deviceInfo"), start->device_info));
  p.public_key = std::move(start->public_key);
  p.kind = std::move(start->kind);
  ASSIGN_OR_RETURN(auto vault, call.tx.VaultOf(call.session.account_id));
  if (!vault) return Fail(Refuse(409, codes::kConflict));
  const std::string bucket = "pairing:" + call.session.account_id;
  ASSIGN_OR_RETURN(int64_t recent, call.tx.CountAttempts(bucket, call.now - kRateWindowMillis));
  if (recent >= kMaxStartsPerWindow) return Fail(Refuse(429, codes::kTryLater));
  RETURN_IF_ERROR(call.tx.AddAttempt(bucket, call.now));

  // 32^12 codes make a collision unlikely; the loop only keeps it impossible.
  while (true) {
    ASSIGN_OR_RETURN(p.code, RandomCode(kCodeAlphabet, kCodeLength));
    ASSIGN_OR_RETURN(auto taken, call.tx.LivePairingByCode(p.code, call.now));
    if (!taken) break;
  }
  ASSIGN_OR_RETURN(std::string id, RandomHex(16));
  p.id = "pair_" + id;
  p.account_id = call.session.account_id;
  p.session_digest = call.session.token_digest;
  p.status = "pending";
  p.vault_id = vault->id;
  p.created = call.now;
  p.expires = call.now + kPairingLifetimeMillis;
  RETURN_IF_ERROR(call.tx.InsertPairing(p));
  return JsonAnswer(PairingJson(p));
}

Result<HttpResponse> Service::PairingResult(Call& call) {
  // The browser reads its approved request here once it is a web session.
  RETURN_IF_ERROR(Authenticate(call));
  ASSIGN_OR_RETURN(auto p, call.tx.PairingById(call.request.QueryValue("id")));
  if (!p || p->session_digest != call.session.token_digest) return Fail(Refuse(404, codes::kNotFound));
  return JsonAnswer(PairingJson(AsSeen(std::move(*p), call.now)));
}

Result<HttpResponse> Service::PairingLookup(Call& call) {
  RETURN_IF_ERROR(Authenticate(call));
  RETURN_IF_ERROR(LimitPerAddress(call, "lookup"));
  const std::string bucket = "lookup:" + call.session.account_id;
  ASSIGN_OR_RETURN(int64_t recent, call.tx.CountAttempts(bucket, call.now - kRateWindowMillis));
  if (recent >= kMaxLookupsPerWindow) return Fail(Refuse(429, codes::kTryLater));
  // Counted also when the lookup fails: the limit exists for guessing.
  RETURN_IF_ERROR(call.tx.AddAttempt(bucket, call.now));
  ASSIGN_OR_RETURN(auto p, call.tx.LivePairingByCode(call.request.QueryValue("code"), call.now));
  if (!p || p->account_id != call.session.account_id) return call.RefuseKeepingRecords(404, codes::kNotFound);
  p->payload.clear();
  return JsonAnswer(PairingJson(*p));
}

Result<HttpResponse> Service::PairingApprove(Call& call) {
  RETURN_IF_ERROR(Authenticate(call));
  ASSIGN_OR_RETURN(protocol::PairingApproval approval, RecordBody<protocol::PairingApproval>(call.request));
  if (approval.payload.empty() || approval.payload.size() > kMaxPayload) return Fail(Refuse(400, codes::kBadRequest));
  ASSIGN_OR_RETURN(auto p, call.tx.PairingById(approval.id));
  if (!p || p->account_id != call.session.account_id) return Fail(Refuse(404, codes::kNotFound));
  if (p->status != "pending" || p->expires <= call.now) return Fail(Refuse(409, codes::kExpired));
  p->status = "approved";
  p->payload = std::move(approval.payload);
  p->approved_at = call.now;
  // An approved web request is the browser's grant from now on: it lasts
  // the web session's lifetime and stays listed until then.
  if (p->kind == "web") p->expires = call.now + options_.web_session_millis;
  RETURN_IF_ERROR(call.tx.UpdatePairing(*p));
  RETURN_IF_ERROR(call.tx.AddEvent(call.session.account_id, "pairingApproved", call.session.device_id, call.now));
  return JsonAnswer(json::Value::EmptyObject());
}

Result<HttpResponse> Service::PairingCancel(Call& call) {
  RETURN_IF_ERROR(Authenticate(call));
  ASSIGN_OR_RETURN(const protocol::PairingCancellation cancel, RecordBody<protocol::PairingCancellation>(call.request));
  if (!IsIdentifier(cancel.id)) return Fail(Refuse(400, codes::kBadRequest));
  ASSIGN_OR_RETURN(auto p, call.tx.PairingById(cancel.id));
  // The device that asked, or any enrolled device of the account.
  const bool allowed = p && (p->session_digest == call.session.token_digest ||
                             (!call.session.device_id.empty() && p->account_id == call.session.account_id));
  if (!allowed) return Fail(Refuse(404, codes::kNotFound));
  // A pending request is withdrawn; so is a web grant already approved,
  // which ends that browser's access.
  if (p->status == "pending" || (p->kind == "web" && p->status == "approved")) {
    p->status = "cancelled";
    RETURN_IF_ERROR(call.tx.UpdatePairing(*p));
  }
  return JsonAnswer(json::Value::EmptyObject());
}

Result<HttpResponse> Service::PairingList(Call& call) {
  RETURN_IF_ERROR(Authenticate(call));
  ASSIGN_OR_RETURN(auto live, call.tx.LivePairingsOf(call.session.account_id, call.now));
  json::Array list;
  for (PairingRequest& p : live) {
    p.payload.clear();
    list.push_back(PairingJson(p));
  }
  json::Object o;
  o.emplace("requests", std::move(list));
  return JsonAnswer(json::Value(std::move(o)));
}

}  // namespace qb::cloud
