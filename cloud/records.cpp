/*
 * Turns stored event and pairing rows into the JSON records the service sends. EventJson builds a
 * flat record and leaves out deviceId when the event has none. PairingJson turns the stored
 * descriptor text back into a protocol::DeviceInfo, then has protocol::PairRequest write the
 * record in its service form.
 */
#include "cloud/records.h"

#include "base/json/reader.h"
#include "protocol/records.h"

namespace qb::cloud {

namespace {

// The descriptor of a pairing row, kept as the canonical text it was stored
// as ("" when the new device sent none).
std::optional<protocol::DeviceInfo> StoredDescriptor(const std::string& text) {
  // Empty text, text that does not parse and JSON that is not a DeviceInfo all give no descriptor,
  // so a row with a bad descriptor still yields a record.
  if (text.empty()) return std::nullopt;
  auto parsed = json::Parse(text);
  if (!parsed) return std::nullopt;
  auto decoded = protocol::DeviceInfo::FromJson(*parsed);
  if (!decoded) return std::nullopt;
  return std::move(*decoded);
}

}  // namespace

json::Value EventJson(const Event& e) {
  return json::RecordBuilder()
      .Add("id", std::to_string(e.id))
      .Add("kind", e.kind)
      .AddIf(!e.device_id.empty(), "deviceId", e.device_id)
      .Add("created", e.created)
      .Build();
}

json::Value PairingJson(const PairingRequest& p) {
  // fingerprint and qr_code stay empty: only the stored columns are carried into this record.
  return protocol::PairRequest{.device_info = StoredDescriptor(p.device_info),
                               .created = p.created,
                               .approved_at = p.approved_at,
                               .id = p.id,
                               .code = p.code,
                               .expires = p.expires,
                               .public_key = p.public_key,
                               .kind = p.kind,
                               .status = p.status,
                               .account_id = p.account_id,
                               .vault_id = p.vault_id,
                               .payload = p.payload,
                               .fingerprint = {},
                               .qr_code = {}}
      .ToJson(protocol::DescriptorForm::kService);
}

}  // namespace qb::cloud
