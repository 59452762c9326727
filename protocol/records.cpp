/*
 * Converts each protocol record to and from a json::Value. Records written through
 * json::RecordBuilder keep their keys in the order added. Records built as a json::Object come out
 * of json::Marshal with keys in byte order, as the tests' expected texts show, and each type keeps
 * whichever form it has. Every FromJson first gets the object's fields through json::Fields::Of,
 * then reads each key with Get and stops at the first error, so a missing or null key keeps the
 * member's default. PairRequest and PairingStart share the helpers for the optional descriptor,
 * and OperationPageText assembles a log page as text rather than through json::Value.
 */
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
  // Each Get returns early on a member of the wrong type, so {"version":"7"} fails. A missing key
  // leaves the default, so {} yields a vault with empty strings and epoch and version 0.
  ASSIGN_OR_RETURN(const json::Fields f, json::Fields::Of(v));
  CloudVault c;
  RETURN_IF_ERROR(f.Get("id", c.id));
  RETURN_IF_ERROR(f.Get("root_key", c.root_key));
  RETURN_IF_ERROR(f.Get("envelope", c.envelope));
  RETURN_IF_ERROR(f.Get("epoch", c.epoch));
  RETURN_IF_ERROR(f.Get("version", c.version));
  return c;
}

// revoked goes out as the integer 1 or 0 rather than a JSON boolean, and FromJson reads it back
// the same way.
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
  // revoked is read into an int64 first because the wire holds a number; a JSON true is a type
  // mismatch and fails.
  int64_t revoked = 0;
  RETURN_IF_ERROR(f.Get("id", d.id));
  RETURN_IF_ERROR(f.Get("public_key", d.public_key));
  RETURN_IF_ERROR(f.Get("name_cipher", d.name_cipher));
  RETURN_IF_ERROR(f.Get("certificate", d.certificate));
  RETURN_IF_ERROR(f.Get("revoked", revoked));
  RETURN_IF_ERROR(f.Get("created", d.created));
  RETURN_IF_ERROR(f.Get("seen", d.seen));
  // Any nonzero number counts as revoked, so 2 reads as true and writes back as 1. A missing key
  // stays 0 and reads as false.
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
  // Built as a json::Object, so the marshalled keys come out in byte order (envelope, proof,
  // rootKey, vaultId), not in the order listed here.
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
  // Byte order puts "id" first; the member device_id travels under "id".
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

json::Value DeviceInfo::ToJson() const {
  return json::RecordBuilder()
      .Add("name", name)
      .Add("model", model)
      .Add("platform", platform)
      .Add("osVersion", os_version)
      .Build();
}

Result<DeviceInfo> DeviceInfo::FromJson(const json::Value& v) {
  ASSIGN_OR_RETURN(const json::Fields f, json::Fields::Of(v));
  DeviceInfo d;
  RETURN_IF_ERROR(f.Get("name", d.name));
  RETURN_IF_ERROR(f.Get("model", d.model));
  RETURN_IF_ERROR(f.Get("platform", d.platform));
  RETURN_IF_ERROR(f.Get("osVersion", d.os_version));
  return d;
}

namespace {

// "deviceInfo": null or missing is none.
Status OptionalDescriptor(const json::Fields& f, std::optional<DeviceInfo>& out) {
  // Raw gives the member without a type check, or a null pointer when the key is absent. Both
  // absence and JSON null leave out untouched, so a caller's nullopt stays nullopt.
  const json::Value* info = f.Raw("deviceInfo");
  if (info == nullptr || info->is_null()) return {};
  // Any other value must decode as a DeviceInfo object; a string such as "Mac", or a wrong type
  // nested inside, fails the whole record.
  ASSIGN_OR_RETURN(out, DeviceInfo::FromJson(*info));
  return {};
}

json::Value DescriptorJson(const std::optional<DeviceInfo>& d, DescriptorForm form) {
  // kDevice always writes an object, and a missing descriptor becomes four empty strings. FromJson
  // later reads that back as a present but empty DeviceInfo, which writes the same text again.
  if (form == DescriptorForm::kDevice) return d.value_or(DeviceInfo()).ToJson();
  // kService writes JSON null for a missing descriptor.
  if (!d) return json::Value();
  // Moving the builder's fields into a json::Object makes them marshal in byte order: model, name,
  // osVersion, platform.
  json::Record fields = std::move(d->ToJson().as_record());
  return json::Value(json::Object(std::make_move_iterator(fields.begin()), std::make_move_iterator(fields.end())));
}

}  // namespace

// An approved_at of 0 and an empty payload, fingerprint or qr_code are omitted. FromJson reads
// their absence back as 0 or empty, so those values survive a round trip.
json::Value PairRequest::ToJson(DescriptorForm form) const {
  return json::RecordBuilder()
      .Add("deviceInfo", DescriptorJson(device_info, form))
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
  ASSIGN_OR_RETURN(const json::Fields f, json::Fields::Of(v));
  PairRequest p;
  // Read through OptionalDescriptor, so an absent or null descriptor maps to nullopt instead of
  // failing.
  RETURN_IF_ERROR(OptionalDescriptor(f, p.device_info));
  RETURN_IF_ERROR(f.Get("created", p.created));
  // approvedAt may be absent, since ToJson omits it when it is 0.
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

json::Value ChunkAnnouncement::ToJson() const {
  // size is an int64; a string such as "1024" fails to decode.
  return json::Value(json::Object{{"id", id}, {"size", size}, {"digest", digest}});
}

Result<ChunkAnnouncement> ChunkAnnouncement::FromJson(const json::Value& v) {
  ASSIGN_OR_RETURN(const json::Fields f, json::Fields::Of(v));
  ChunkAnnouncement c;
  RETURN_IF_ERROR(f.Get("id", c.id));
  RETURN_IF_ERROR(f.Get("size", c.size));
  RETURN_IF_ERROR(f.Get("digest", c.digest));
  return c;
}

json::Value AssetState::ToJson() const { return json::Value(json::Object{{"state", state}}); }

Result<AssetState> AssetState::FromJson(const json::Value& v) {
  ASSIGN_OR_RETURN(const json::Fields f, json::Fields::Of(v));
  AssetState s;
  RETURN_IF_ERROR(f.Get("state", s.state));
  return s;
}

json::Value DescriptorUpdate::ToJson() const { return json::Value(json::Object{{"nameCipher", name_cipher}}); }

Result<DescriptorUpdate> DescriptorUpdate::FromJson(const json::Value& v) {
  ASSIGN_OR_RETURN(const json::Fields f, json::Fields::Of(v));
  DescriptorUpdate d;
  RETURN_IF_ERROR(f.Get("nameCipher", d.name_cipher));
  return d;
}

json::Value PairingStart::ToJson() const {
  // AddIf omits "deviceInfo" when the optional is empty. Its value argument is still evaluated in
  // that case, so the ternary must avoid dereferencing an empty optional.
  return json::RecordBuilder()
      .Add("publicKey", public_key)
      .Add("kind", kind)
      .AddIf(device_info.has_value(), "deviceInfo", device_info ? device_info->ToJson() : json::Value())
      .Build();
}

Result<PairingStart> PairingStart::FromJson(const json::Value& v) {
  ASSIGN_OR_RETURN(const json::Fields f, json::Fields::Of(v));
  PairingStart s;
  RETURN_IF_ERROR(f.Get("publicKey", s.public_key));
  RETURN_IF_ERROR(f.Get("kind", s.kind));
  // An absent or null "deviceInfo" decodes to nullopt, so the web form without it round-trips.
  RETURN_IF_ERROR(OptionalDescriptor(f, s.device_info));
  return s;
}

json::Value PairingApproval::ToJson() const {
  return json::RecordBuilder().Add("id", id).Add("payload", payload).Build();
}

Result<PairingApproval> PairingApproval::FromJson(const json::Value& v) {
  ASSIGN_OR_RETURN(const json::Fields f, json::Fields::Of(v));
  PairingApproval a;
  RETURN_IF_ERROR(f.Get("id", a.id));
  RETURN_IF_ERROR(f.Get("payload", a.payload));
  return a;
}

json::Value PairingCancellation::ToJson() const { return json::RecordBuilder().Add("id", id).Build(); }

Result<PairingCancellation> PairingCancellation::FromJson(const json::Value& v) {
  ASSIGN_OR_RETURN(const json::Fields f, json::Fields::Of(v));
  PairingCancellation c;
  RETURN_IF_ERROR(f.Get("id", c.id));
  return c;
}

// The reserve is only an estimate: 32 bytes for the fixed wrapper and head, plus each packet's
// length and 40 for its cursor and keys. The string still grows if the estimate falls short.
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
    // The packet is appended as raw text with no quoting or escaping, so it appears as a nested
    // JSON value and must already be JSON text.
    out += rows[i].packet;
    out += '}';
  }
  // With no rows and head 0 this yields {"operations":[],"head":0}. With rows 3 and 5 and head 9,
  // the cursors and packets appear in input order.
  out += "],\"head\":";
  out += std::to_string(head);
  out += '}';
  return out;
}

}  // namespace qb::protocol
