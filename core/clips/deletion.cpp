// Deleting clips, one at a time or by the user's retention settings.
#include <unordered_set>

#include "core/clips/clips.h"

#include "base/clock.h"
#include "base/json/decode.h"
#include "base/json/loose.h"
#include "core/clips/messages.h"
#include "core/model/clip_record.h"
#include "core/model/outbox.h"
#include "core/model/steps.h"

namespace qb::core {
namespace {

constexpr char kRetentionDaysKey[] = "retentionDays";
constexpr int64_t kMaxRetentionDays = 36500;
constexpr int64_t kDayMillis = 24LL * 60 * 60 * 1000;

// "groupRetention" as a map from group name to whole days; values that are
// not whole numbers, or a setting that is not an object, count as absent.
std::map<std::string, int64_t, std::less<>> GroupPeriods(const State& state) {
  std::map<std::string, int64_t, std::less<>> periods;
  const json::Value* setting = state.config().Find(kGroupRetentionKey);
  if (setting == nullptr || !setting->is_object()) return periods;
  for (const auto& [name, days] : setting->as_object()) {
    if (!days.is_number()) continue;
    if (auto whole = json::ParseInt64(days.as_number().text)) periods.emplace(name, *whole);
  }
  return periods;
}

// Tombstones for distinct ids, after dropping their unsent packets.
Status DeleteRecords(State& state, const PacketKeys& keys, const std::vector<std::string>& ids) {
  // Content that never left the device never reaches the cloud service:
  // unsent packets of the deleted records go first.
  const std::unordered_set<std::string_view> doomed(ids.begin(), ids.end());
  std::unordered_set<std::string_view> dropped;
  for (const Packet& packet : state.outbox()) {
    ASSIGN_OR_RETURN(const Operation op, decodeOperation(keys, packet));
    if (doomed.contains(str(op.clip.Find(field::kID)))) dropped.insert(packet.id);
  }
  state.RemovePackets([&dropped](const Packet& packet) { return dropped.contains(packet.id); });
  for (const std::string& id : ids) {
    json::Value tombstone = json::Value::EmptyObject();
    tombstone.Set(field::kID, id);
    tombstone.Set(field::kDeleted, true);
    ASSIGN_OR_RETURN(const int64_t version, tick(state));
    tombstone.Set(field::kVersion, version);
    tombstone.Set(field::kAuthor, state.device_id);
    RETURN_IF_ERROR(store(state, keys, kDelete, tombstone));
  }
  return {};
}

}  // namespace

Status Delete(Vault& vault, std::string_view id) {
  if (!validID(id)) return Fail(clip_message::kBadClipID);
  return vault.mutate(
      [&](State& state, const VaultScope& scope) { return DeleteRecords(state, scope.keys, {std::string(id)}); });
}

Result<int64_t> DeleteExpired(Vault& vault) {
  int64_t deleted = 0;
  const Status status = vault.mutate([&](State& state, const VaultScope& scope) -> Status {
    const int64_t days = integer(state.config().Find(kRetentionDaysKey));
    if (days > kMaxRetentionDays) return Fail(clip_message::kBadRetention);
    const auto periods = GroupPeriods(state);
    const int64_t now = NowMillis();
    std::vector<std::string> expired;
    for (const auto& [id, stored] : state.clips()) {
      const ClipSummary& clip = stored.summary();
      if (clip.deleted || clip.favourite) continue;
      int64_t period = days;
      if (const auto it = periods.find(clip.group); it != periods.end()) {
        const int64_t group_days = it->second;
        if (group_days >= 1 && group_days <= kMaxRetentionDays && (days <= 0 || group_days < days)) period = group_days;
      }
      if (period >= 1 && clip.created < now - period * kDayMillis) expired.push_back(id);
    }
    if (expired.empty()) return {};
    RETURN_IF_ERROR(DeleteRecords(state, scope.keys, expired));
    deleted = static_cast<int64_t>(expired.size());
    return {};
  });
  if (!status) return Fail(status.error());
  return deleted;
}

}  // namespace qb::core
