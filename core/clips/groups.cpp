// Named groups: the group list and the group records that carry names to
// the other devices.
#include <algorithm>

#include "base/sha256.h"
#include "core/clips/messages.h"
#include "core/crypto/crypto.h"
#include "core/model/clip_record.h"
#include "core/model/steps.h"
#include "core/vault/vault.h"

namespace qb::core {
namespace {

constexpr char kGroupRecordPrefix[] = "group_";

std::string GroupRecordID(std::string_view name) { return kGroupRecordPrefix + Sha256Hex(name); }

bool HasRecord(const State& state, std::string_view name) {
  return state.clip_map().contains(GroupRecordID(name));
}

}  // namespace

Status Vault::recordGroup(State& state, const std::string& name) {
  const std::string id = GroupRecordID(name);
  if (state.clip_map().contains(id)) return {};
  json::Value group = json::Value::EmptyObject();
  group.Set(field::kID, id);
  group.Set(field::kType, clip_type::kGroup);
  group.Set(field::kGroup, name);
  group.Set(field::kDeleted, true);
  ASSIGN_OR_RETURN(const int64_t version, tick(state));
  group.Set(field::kVersion, version);
  group.Set(field::kAuthor, state.device_id);
  return store(state, kDelete, group);
}

Status Vault::AddGroup(std::string_view name) {
  if (!validGroupName(name)) return Fail(clip_message::kBadGroup);
  return mutate([&](State& state) -> Status {
    if (std::find(state.groups().begin(), state.groups().end(), name) != state.groups().end()) {
      return Fail(clip_message::kGroupExists);
    }
    addGroup(state, name);
    return recordGroup(state, std::string(name));
  });
}

Status Vault::EnsureGroupsSynced() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    RETURN_IF_ERROR(require());
    const std::vector<std::string>& names = o_.state.groups();
    if (std::all_of(names.begin(), names.end(), [this](const std::string& n) { return HasRecord(o_.state, n); })) {
      return {};
    }
  }
  return mutate([this](State& state) -> Status {
    for (const std::string& name : state.groups()) RETURN_IF_ERROR(recordGroup(state, name));
    return {};
  });
}

}  // namespace qb::core
