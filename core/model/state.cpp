#include "core/model/state.h"

#include "base/json/decode.h"
#include "base/json/writer.h"
#include "core/crypto/crypto.h"

namespace qb::core {
namespace {

json::Value StringList(const std::vector<std::string>& items) {
  json::Array out;
  out.reserve(items.size());
  for (const std::string& s : items) out.emplace_back(s);
  return json::Value(std::move(out));
}

}  // namespace

json::Value Packet::ToJson() const {
  return json::RecordBuilder()
      .Add("id", id)
      .Add("deviceId", device_id)
      .Add("epoch", epoch)
      .Add("sequence", sequence)
      .Add("cipher", cipher)
      .Add("assetIds", StringList(asset_ids))
      .AddIf(!signature.empty(), "signature", signature)
      .Build();
}

Result<Packet> Packet::FromJson(const json::Value& v) {
  ASSIGN_OR_RETURN(json::Fields f, json::Fields::Of(v));
  Packet p;
  RETURN_IF_ERROR(f.Get("id", p.id));
  RETURN_IF_ERROR(f.Get("deviceId", p.device_id));
  RETURN_IF_ERROR(f.Get("epoch", p.epoch));
  RETURN_IF_ERROR(f.Get("sequence", p.sequence));
  RETURN_IF_ERROR(f.Get("cipher", p.cipher));
  RETURN_IF_ERROR(f.Get("assetIds", p.asset_ids));
  RETURN_IF_ERROR(f.Get("signature", p.signature));
  return p;
}

Status State::AppendJson(std::string& out) const {
  json::RecordWriter w(out);
  RETURN_IF_ERROR(w.Field("deviceId", device_id));
  RETURN_IF_ERROR(w.Field("devicePublic", device_public));
  RETURN_IF_ERROR(w.Field("deviceSecret", device_secret));
  RETURN_IF_ERROR(w.Field("clips", clips_));
  json::Array packets;
  packets.reserve(outbox.size());
  for (const Packet& p : outbox) packets.push_back(p.ToJson());
  RETURN_IF_ERROR(w.Field("outbox", json::Value(std::move(packets))));
  RETURN_IF_ERROR(w.Field("cursor", cursor));
  RETURN_IF_ERROR(w.Field("clock", clock));
  RETURN_IF_ERROR(w.Field("sequence", sequence));
  RETURN_IF_ERROR(w.Field("config", config));
  RETURN_IF_ERROR(w.Field("groups", StringList(groups)));
  RETURN_IF_ERROR(w.Field("activity", activity));
  if (!ingress.empty()) {
    json::Object map;
    for (const auto& [packet, clip] : ingress) map.emplace(packet, clip);
    RETURN_IF_ERROR(w.Field("ingress", json::Value(std::move(map))));
  }
  w.Close();
  return {};
}

Result<State> State::Load(json::Value v) {
  ASSIGN_OR_RETURN(json::Fields f, json::Fields::Of(v));
  State s;
  RETURN_IF_ERROR(f.Get("deviceId", s.device_id));
  RETURN_IF_ERROR(f.Get("devicePublic", s.device_public));
  RETURN_IF_ERROR(f.Get("deviceSecret", s.device_secret));
  RETURN_IF_ERROR(f.Get("cursor", s.cursor));
  RETURN_IF_ERROR(f.Get("clock", s.clock));
  RETURN_IF_ERROR(f.Get("sequence", s.sequence));
  RETURN_IF_ERROR(f.Get("groups", s.groups));
  if (const json::Value* outbox = f.Raw("outbox"); outbox != nullptr && !outbox->is_null()) {
    if (!outbox->is_array()) return Fail(json::WrongType(*outbox, "outbox", "array"));
    for (const json::Value& p : outbox->as_array()) {
      ASSIGN_OR_RETURN(Packet packet, Packet::FromJson(p));
      s.outbox.push_back(std::move(packet));
    }
  }
  json::Object ingress;
  RETURN_IF_ERROR(f.Get("ingress", ingress));
  for (const auto& [packet, clip] : ingress) {
    if (!clip.is_string()) return Fail(json::WrongType(clip, "ingress", "string"));
    s.ingress.emplace(packet, clip.as_string());
  }
  // Large members are moved, not copied, out of the parsed value.
  ASSIGN_OR_RETURN(json::Value clips, json::TakeMember(v, "clips", json::Type::kObject));
  ASSIGN_OR_RETURN(json::Value config, json::TakeMember(v, "config", json::Type::kObject));
  ASSIGN_OR_RETURN(json::Value activity, json::TakeMember(v, "activity", json::Type::kArray));
  if (clips.is_null() || s.device_id.empty()) return Fail("invalid vault state");
  RETURN_IF_ERROR(keyBytes(s.device_secret, kSecretKeySize));
  s.clips_ = std::move(clips);
  if (!config.is_null()) s.config = std::move(config);
  if (!activity.is_null()) s.activity = std::move(activity);
  return s;
}

void State::PutClip(const std::string& id, json::Value record) {
  clips_.as_object().insert_or_assign(id, std::move(record));
  clip_changes_.Note(id);
}

State NewState(std::string device_id, std::string device_public, std::string device_secret) {
  State s;
  s.device_id = std::move(device_id);
  s.device_public = std::move(device_public);
  s.device_secret = std::move(device_secret);
  return s;
}

}  // namespace qb::core
