#include "core/model/steps.h"

#include <algorithm>

#include "base/clock.h"
#include "base/json/loose.h"
#include "base/sha256.h"
#include "base/utf8.h"
#include "core/crypto/crypto.h"
#include "core/model/clip_record.h"
#include "core/model/unicode_text.h"

namespace qb::core {
namespace {

constexpr size_t kMaxActivity = 500;
constexpr char kDeviceLabelPrefix[] = "device_label_";
constexpr size_t kMaxAliasCodePoints = 80;
constexpr size_t kMaxGroupCodePoints = 80;

}  // namespace

int64_t tick(State& state) { return ++state.clock; }

void activity(State& state, std::string_view kind, std::string_view device) {
  json::Array& entries = state.activity.as_array();
  json::Value entry = json::Value::EmptyObject();
  entry.Set("device", device);
  entry.Set("kind", kind);
  entry.Set("time", NowMillis());
  entries.insert(entries.begin(), std::move(entry));
  if (entries.size() > kMaxActivity) entries.resize(kMaxActivity);
}

json::Value newLocalClip(const State& state, std::string_view id, std::string_view type) {
  json::Value clip = json::Value::EmptyObject();
  clip.Set(field::kID, id);
  clip.Set(field::kType, type);
  clip.Set(field::kCreated, NowMillis());
  clip.Set(field::kSourceDevice, state.device_id);
  clip.Set(field::kAuthor, state.device_id);
  clip.Set(field::kFavourite, false);
  clip.Set(field::kGroup, "");
  return clip;
}

bool validGroupName(std::string_view name) { return !IsBlank(name) && CountCodePoints(name) <= kMaxGroupCodePoints; }

void addGroup(State& state, std::string_view name) {
  if (name.empty() || std::find(state.groups.begin(), state.groups.end(), name) != state.groups.end()) return;
  state.groups.emplace_back(name);
}

std::string deviceLabelID(std::string_view device) { return kDeviceLabelPrefix + Sha256Hex(device); }

bool validDeviceLabel(const json::Value* record) {
  if (record == nullptr || !record->is_object()) return false;
  if (str(record->Find(field::kType)) != clip_type::kDeviceLabel || !IsDeleted(*record)) return false;
  const json::Value* target = record->Find(field::kTargetDevice);
  if (target == nullptr || !target->is_string() || !validID(target->as_string())) return false;
  if (str(record->Find(field::kID)) != deviceLabelID(target->as_string())) return false;
  const std::string alias = str(record->Find(field::kDeviceAlias));
  return CountCodePoints(alias) <= kMaxAliasCodePoints && !HasControlCharacter(alias);
}

}  // namespace qb::core
