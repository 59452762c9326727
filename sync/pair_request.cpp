/*
 * Converts a pairing request between the service's JSON and PairRequest, and adds the two fields
 * derived on this side. FromJson reads each member by name, and ToJson writes them back in a fixed
 * order. fillLocalFields fills fingerprint and qr_code after a read.
 */
#include "sync/pair_request.h"

#include "base/json/decode.h"
#include "sync/pairing_code.h"

namespace qb::sync {

json::Value PairRequest::ToJson() const {
  // AddIf leaves out approvedAt when it is zero and the string fields when they are empty, so a
  // request read without them writes back without them.
  return json::RecordBuilder()
      .Add("deviceInfo", device_info.ToJson())
      .Add("created", created)
      .AddIf(approved_at != 0, "approvedAt", approved_at)
      .Add("id", id)
      .Add("code", code)
      .Add("expires", expires)
      .Add("publicKey", public_key)
      .Add("kind", kind)
      .Add("status", status)
      .Add("accountId", account_id)
      .Add("vaultId", vault_id)
      .AddIf(!payload.empty(), "payload", payload)
      .AddIf(!fingerprint.empty(), "fingerprint", fingerprint)
      .AddIf(!qr_code.empty(), "qrCode", qr_code)
      .Build();
}

Result<PairRequest> PairRequest::FromJson(const json::Value& v) {
  ASSIGN_OR_RETURN(json::Fields f, json::Fields::Of(v));
  PairRequest p;
  const json::Value* info = f.Raw("deviceInfo");
  // A missing deviceInfo is passed on as a default value; a non-object such as "Mac" is refused by
  // DeviceInfo::FromJson.
  ASSIGN_OR_RETURN(p.device_info, DeviceInfo::FromJson(info == nullptr ? json::Value() : *info));
  RETURN_IF_ERROR(f.Get("created", p.created));
  // Absent members keep their defaults, since the test answer has no approvedAt or payload, while
  // a member of the wrong type, such as "expires":"soon", fails the read.
  RETURN_IF_ERROR(f.Get("approvedAt", p.approved_at));
  RETURN_IF_ERROR(f.Get("id", p.id));
  RETURN_IF_ERROR(f.Get("code", p.code));
  RETURN_IF_ERROR(f.Get("expires", p.expires));
  RETURN_IF_ERROR(f.Get("publicKey", p.public_key));
  RETURN_IF_ERROR(f.Get("kind", p.kind));
  RETURN_IF_ERROR(f.Get("status", p.status));
  RETURN_IF_ERROR(f.Get("accountId", p.account_id));
  RETURN_IF_ERROR(f.Get("vaultId", p.vault_id));
  RETURN_IF_ERROR(f.Get("payload", p.payload));
  RETURN_IF_ERROR(f.Get("fingerprint", p.fingerprint));
  RETURN_IF_ERROR(f.Get("qrCode", p.qr_code));
  return p;
}

void PairRequest::fillLocalFields() {
  // The fingerprint must be set first, because the QR text is built from it.
  fingerprint = sync::fingerprint(public_key);
  qr_code = pairingQR(code, fingerprint);
}

}  // namespace qb::sync
