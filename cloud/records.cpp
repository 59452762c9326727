#include "cloud/records.h"

#include "base/json/reader.h"

namespace qb::cloud {

json::Value EventJson(const Event& e) {
  return json::RecordBuilder()
      .Add("id", std::to_string(e.id))
      .Add("kind", e.kind)
      .AddIf(!e.device_id.empty(), "deviceId", e.device_id)
      .Add("created", e.created)
      .Build();
}

json::Value PairingJson(const PairingRequest& p) {
  json::Value device_info;
  if (!p.device_info.empty()) {
    if (auto parsed = json::Parse(p.device_info)) device_info = std::move(*parsed);
  }
  return json::RecordBuilder()
      .Add("deviceInfo", std::move(device_info))
      .Add("created", p.created)
      .AddIf(p.approved_at != 0, "approvedAt", p.approved_at)
      .Add("id", p.id)
      .Add("code", p.code)
      .Add("expires", p.expires)
      .Add("publicKey", p.public_key)
      .Add("kind", p.kind)
      .Add("status", p.status)
      .Add("accountId", p.account_id)
      .Add("vaultId", p.vault_id)
      .AddIf(!p.payload.empty(), "payload", p.payload)
      .Build();
}

}  // namespace qb::cloud
