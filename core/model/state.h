#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/json/value.h"
#include "core/model/clip_changes.h"

namespace qb::core {

// One encrypted operation waiting in the outbox. The signature is empty
// until upload and then left out of JSON.
struct Packet {
  std::string id;
  std::string device_id;
  int64_t epoch = 0;
  int64_t sequence = 0;
  std::string cipher;
  std::vector<std::string> asset_ids;
  std::string signature;

  json::Value ToJson() const;
  [[nodiscard]] static Result<Packet> FromJson(const json::Value& v);
  bool operator==(const Packet&) const = default;
};

// The opened vault state. Clips and `config` are JSON objects and
// `activity` a JSON array, kept as values so that the state is written
// without copying them.
struct State {
  std::string device_id;
  std::string device_public;
  std::string device_secret;
  std::vector<Packet> outbox;
  int64_t cursor = 0;
  int64_t clock = 0;
  int64_t sequence = 0;
  json::Value config = json::Value::EmptyObject();
  std::vector<std::string> groups;
  json::Value activity = json::Value::EmptyArray();
  std::map<std::string, std::string> ingress;  // left out of JSON when empty

  // Appends the canonical JSON (fields in order) to `out`.
  [[nodiscard]] Status AppendJson(std::string& out) const;
  // Reads a stored state and applies the load checks: "clips" present,
  // "deviceId" non-empty, "deviceSecret" 64 bytes; a missing config is empty.
  [[nodiscard]] static Result<State> Load(json::Value v);
  // Field access for code that reads the state loosely.
  const json::Value& clips() const { return clips_; }
  const json::Object& clip_map() const { return clips_.as_object(); }
  json::Object& config_map() { return config.as_object(); }
  const json::Object& config_map() const { return config.as_object(); }

  // Clip records change only here, so that the journal knows every id whose
  // record was replaced.
  void PutClip(const std::string& id, json::Value record);
  const ClipChanges& clip_changes() const { return clip_changes_; }
  void ClearClipChanges() { clip_changes_.Clear(); }

 private:
  json::Value clips_ = json::Value::EmptyObject();
  ClipChanges clip_changes_;
};

// A new, empty state for a device.
State NewState(std::string device_id, std::string device_public, std::string device_secret);

}  // namespace qb::core
