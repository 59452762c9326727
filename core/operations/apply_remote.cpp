// The incoming side of the operation log: merging one remote operation.
#include "core/operations/operations.h"

#include <algorithm>

#include "base/json/loose.h"
#include "core/capture/capture_rules.h"
#include "core/model/clip_record.h"
#include "core/model/messages.h"
#include "core/model/outbox.h"
#include "core/model/steps.h"

namespace qb::core {
namespace {

namespace msg = operation_message;

// The merge order of two versions of one record. Deleted records (tombstones,
// group records, device labels) beat live ones, so a deletion is never undone;
// among records of the same kind the higher version wins, then the author id
// that sorts higher byte-wise. It is a total order over everything devices
// produce (a device never issues two records with the same version), so every
// device keeps the same winner whatever order operations arrive in.
Result<bool> Supersedes(const json::Value& incoming, const StoredClip& stored) {
  const bool incoming_deleted = IsDeleted(incoming);
  if (incoming_deleted != stored.summary().deleted) return incoming_deleted;
  ASSIGN_OR_RETURN(const json::Value held, stored.Record());
  const int64_t incoming_version = integer(incoming.Find(field::kVersion));
  const int64_t held_version = integer(held.Find(field::kVersion));
  if (incoming_version != held_version) return incoming_version > held_version;
  return str(incoming.Find(field::kAuthor)) > str(held.Find(field::kAuthor));
}

// Refuses a malformed operation before it touches the state: besides the
// record's own members, a version that would leave the clock no room to
// tick, and nesting the stored state could not be read back with.
Status CheckRemote(std::string_view kind, const json::Value& clip) {
  const int64_t version = integer(clip.Find(field::kVersion));
  if (!validID(str(clip.Find(field::kID))) || version < 0 || version >= kMaxVersion ||
      str(clip.Find(field::kAuthor)).empty() || (kind != kUpsert && kind != kDelete) ||
      json::NestingDepth(clip) > kMaxRecordDepth) {
    return Fail(msg::kInvalidRemote);
  }
  if (kind == kDelete && !IsDeleted(clip)) return Fail(msg::kInvalidTombstone);
  if (str(clip.Find(field::kType)) == clip_type::kDeviceLabel && (!validDeviceLabel(&clip) || kind != kDelete)) {
    return Fail(msg::kInvalidDeviceLabel);
  }
  return {};
}

// The group of the first enabled "group" rule matching the clip; a damaged
// rule setting means no rules here, so that it never blocks sync.
std::optional<std::string> RuleGroup(const State& state, const json::Value& clip) {
  auto rules = decodeRules(state.config().Find(kCaptureRulesKey));
  if (!rules) return std::nullopt;
  for (const CaptureRule& rule : *rules) {
    if (rule.action == kActionGroup && rule.matches(clip)) return rule.group;
  }
  return std::nullopt;
}

}  // namespace

Status ApplyRemoteToState(State& state, const PacketKeys& keys, const Operation& operation, int64_t cursor) {
  {
    if (!operation.clip.is_object()) return Fail(msg::kInvalidRemote);
    RETURN_IF_ERROR(CheckRemote(operation.kind, operation.clip));
    ASSIGN_OR_RETURN(json::Value clip, clone(operation.clip));
    const std::string id = str(clip.Find(field::kID));
    state.set_clock(std::max(state.clock(), integer(clip.Find(field::kVersion))));
    state.set_cursor(cursor);

    const auto held = state.clips().find(id);
    const bool is_new = held == state.clips().end();
    ASSIGN_OR_RETURN(const bool supersedes, is_new ? Result<bool>(true) : Supersedes(clip, held->second));
    if (!supersedes) {
      if (str(clip.Find(field::kType)) != clip_type::kDeviceLabel) addGroup(state, str(clip.Find(field::kGroup)));
      return {};
    }
    if (str(clip.Find(field::kType)) == clip_type::kDeviceLabel) return state.PutClip(id, clip);
    activity(state, operation.kind, str(clip.Find(field::kAuthor)));
    if (is_new && !IsDeleted(clip)) {
      // A new clip is filed by this device's first matching "group" rule,
      // and the regrouped record is published again.
      const std::optional<std::string> group = RuleGroup(state, clip);
      if (group && *group != str(clip.Find(field::kGroup))) {
        json::Value regrouped = clip;
        regrouped.Set(field::kGroup, *group);
        ASSIGN_OR_RETURN(const int64_t version, tick(state));
        regrouped.Set(field::kVersion, version);
        regrouped.Set(field::kAuthor, state.device_id);
        Status published = record(state, keys, kUpsert, regrouped);
        if (published) {
          clip = std::move(regrouped);
        } else if (!published.error().Is(ErrSyncLimit())) {
          return published;
        }
        // A clip that regrouping would push past the sync limit is kept as
        // received: failing would hold back every operation behind it.
      }
    }
    addGroup(state, str(clip.Find(field::kGroup)));
    return state.PutClip(id, clip);
  }
}

}  // namespace qb::core
