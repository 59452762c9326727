/*
 * Helpers that other parts call on an opened State. tick moves the Lamport clock and stops at
 * kMaxVersion. activity stamps an entry and hands it to State::PushActivity, so an open change can
 * undo it. NewLocalClip builds the members every local record starts with. The remaining functions
 * check group names and device-label records, or add a group once.
 */
#include "core/model/steps.h"

#include <algorithm>

#include "base/clock.h"
#include "base/json/loose.h"
#include "base/sha256.h"
#include "base/utf8.h"
#include "core/crypto/crypto.h"
#include "core/model/clip_record.h"
#include "core/model/unicode_text.h"
#include "core/model/messages.h"

namespace qb::core {
namespace {

constexpr size_t kMaxActivity = 500;
constexpr char kDeviceLabelPrefix[] = "device_label_";
constexpr size_t kMaxAliasCodePoints = 80;
constexpr size_t kMaxGroupCodePoints = 80;

}  // namespace

Result<int64_t> tick(State& state) {
  // At kMaxVersion the call fails and the clock stays put. Example: 2^53-2 ticks to 2^53-1, and
  // the next call fails.
  if (state.clock() >= kMaxVersion) return Fail(operation_message::kClockExhausted);
  state.set_clock(state.clock() + 1);
  return state.clock();
}

void activity(State& state, std::string_view kind, std::string_view device) {
  json::Value entry = json::Value::EmptyObject();
  entry.Set("device", device);
  entry.Set("kind", kind);
  entry.Set("time", NowMillis());
  state.PushActivity(std::move(entry), kMaxActivity);
}

json::Value NewLocalClip(const State& state, std::string_view id, std::string_view type) {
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

bool ValidGroupName(std::string_view name) { return !IsBlank(name) && CountCodePoints(name) <= kMaxGroupCodePoints; }

void addGroup(State& state, std::string_view name) {
  const std::vector<std::string>& groups = state.groups();
  // Empty names and exact duplicates are ignored.
  if (name.empty() || std::find(groups.begin(), groups.end(), name) != groups.end()) return;
  state.AppendGroup(std::string(name));
}

std::string deviceLabelID(std::string_view device) { return kDeviceLabelPrefix + Sha256Hex(device); }

bool validDeviceLabel(const json::Value* record) {
  if (record == nullptr || !record->is_object()) return false;
  // A label passes only with the device-label type and when IsDeleted holds.
  if (str(record->Find(field::kType)) != clip_type::kDeviceLabel || !IsDeleted(*record)) return false;
  const json::Value* target = record->Find(field::kTargetDevice);
  if (target == nullptr || !target->is_string() || !validID(target->as_string())) return false;
  // The id must be the hash of its own target, which allows one label per device id.
  if (str(record->Find(field::kID)) != deviceLabelID(target->as_string())) return false;
  const std::string alias = str(record->Find(field::kDeviceAlias));
  return CountCodePoints(alias) <= kMaxAliasCodePoints && !HasControlCharacter(alias);
}

}  // namespace qb::core
