#include "protocol/records.h"

#include "base/json/decode.h"

namespace qb::protocol {

json::Value CloudVault::ToJson() const {
  return json::RecordBuilder()
      .Add("id", id)
      .Add("root_key", root_key)
      .Add("envelope", envelope)
      .Add("epoch", epoch)
      .Add("version", version)
      .Build();
}

Result<CloudVault> CloudVault::FromJson(const json::Value& v) {
  ASSIGN_OR_RETURN(const json::Fields f, json::Fields::Of(v));
  CloudVault c;
  RETURN_IF_ERROR(f.Get("id", c.id));
  RETURN_IF_ERROR(f.Get("root_key", c.root_key));
  RETURN_IF_ERROR(f.Get("envelope", c.envelope));
  RETURN_IF_ERROR(f.Get("epoch", c.epoch));
  RETURN_IF_ERROR(f.Get("version", c.version));
  return c;
}

json::Value DeviceRecord::ToJson() const {
  return json::RecordBuilder()
      .Add("id", id)
      .Add("public_key", public_key)
      .Add("name_cipher", name_cipher)
      .Add("certificate", certificate)
      .Add("revoked", int64_t{revoked ? 1 : 0})
      .Add("created", created)
      .Add("seen", seen)
      .Build();
}

Result<DeviceRecord> DeviceRecord::FromJson(const json::Value& v) {
  ASSIGN_OR_RETURN(const json::Fields f, json::Fields::Of(v));
  DeviceRecord d;
  int64_t revoked = 0;
  RETURN_IF_ERROR(f.Get("id", d.id));
  RETURN_IF_ERROR(f.Get("public_key", d.public_key));
  RETURN_IF_ERROR(f.Get("name_cipher", d.name_cipher));
  RETURN_IF_ERROR(f.Get("certificate", d.certificate));
  RETURN_IF_ERROR(f.Get("revoked", revoked));
  RETURN_IF_ERROR(f.Get("created", d.created));
  RETURN_IF_ERROR(f.Get("seen", d.seen));
  d.revoked = revoked != 0;
  return d;
}

json::Value DeviceCertificate::ToJson() const {
  return json::RecordBuilder().Add("challenge", challenge).Add("proof", proof).Build();
}

Result<DeviceCertificate> DeviceCertificate::FromJson(const json::Value& v) {
  ASSIGN_OR_RETURN(const json::Fields f, json::Fields::Of(v));
  DeviceCertificate c;
  RETURN_IF_ERROR(f.Get("challenge", c.challenge));
  RETURN_IF_ERROR(f.Get("proof", c.proof));
  return c;
}

json::Value VaultUpload::ToJson() const {
  return json::Value(json::Object{
      {"vaultId", vault_id}, {"rootKey", root_key}, {"envelope", envelope}, {"proof", proof}});
}

Result<VaultUpload> VaultUpload::FromJson(const json::Value& v) {
  ASSIGN_OR_RETURN(const json::Fields f, json::Fields::Of(v));
  VaultUpload u;
  RETURN_IF_ERROR(f.Get("vaultId", u.vault_id));
  RETURN_IF_ERROR(f.Get("rootKey", u.root_key));
  RETURN_IF_ERROR(f.Get("envelope", u.envelope));
  RETURN_IF_ERROR(f.Get("proof", u.proof));
  return u;
}

json::Value Enrollment::ToJson() const {
  return json::Value(json::Object{
      {"id", device_id}, {"publicKey", public_key}, {"nameCipher", name_cipher}, {"proof", proof}});
}

Result<Enrollment> Enrollment::FromJson(const json::Value& v) {
  ASSIGN_OR_RETURN(const json::Fields f, json::Fields::Of(v));
  Enrollment e;
  RETURN_IF_ERROR(f.Get("id", e.device_id));
  RETURN_IF_ERROR(f.Get("publicKey", e.public_key));
  RETURN_IF_ERROR(f.Get("nameCipher", e.name_cipher));
  RETURN_IF_ERROR(f.Get("proof", e.proof));
  return e;
}

json::Value Revocation::ToJson() const {
  return json::Value(json::Object{{"deviceId", device_id}, {"proof", proof}});
}

Result<Revocation> Revocation::FromJson(const json::Value& v) {
  ASSIGN_OR_RETURN(const json::Fields f, json::Fields::Of(v));
  Revocation r;
  RETURN_IF_ERROR(f.Get("deviceId", r.device_id));
  RETURN_IF_ERROR(f.Get("proof", r.proof));
  return r;
}

std::string OperationPageText(std::span<const LogRow> rows, int64_t head) {
  std::string out;
  size_t total = 32;
  for (const LogRow& r : rows) total += r.packet.size() + 40;
  out.reserve(total);
  out += "{\"operations\":[";
  for (size_t i = 0; i < rows.size(); ++i) {
    if (i > 0) out += ',';
    out += "{\"cursor\":";
    out += std::to_string(rows[i].cursor);
    out += ",\"packet\":";
    out += rows[i].packet;
    out += '}';
  }
  out += "],\"head\":";
  out += std::to_string(head);
  out += '}';
  return out;
}

}  // namespace qb::protocol
