// Named groups: the group list and the group records that carry names to
// the other devices.
#include <algorithm>

#include "core/clips/clips.h"

#include "base/sha256.h"
#include "core/clips/messages.h"
#include "core/crypto/crypto.h"
#include "core/model/clip_record.h"
#include "core/model/outbox.h"
#include "core/model/steps.h"

namespace qb::core {
namespace {

constexpr char kGroupRecordPrefix[] = "group_";

// The id comes from the SHA-256 hex of the exact name, so the same name gives the same id on every
// device, while names that differ only in spaces or case get distinct ids.
std::string GroupRecordID(std::string_view name) { return kGroupRecordPrefix + Sha256Hex(name); }

bool HasRecord(const State& state, std::string_view name) {
  return state.clips().contains(GroupRecordID(name));
}

// Makes the group record of a name unless a record exists under its id.
Status recordGroup(State& state, const PacketKeys& keys, const std::string& name) {
  const std::string id = GroupRecordID(name);
  // An existing record, local or from another device, is left as it is, so repeated calls queue
  // nothing.
  if (state.clips().contains(id)) return {};
  json::Value group = json::Value::EmptyObject();
  group.Set(field::kID, id);
  group.Set(field::kType, clip_type::kGroup);
  group.Set(field::kGroup, name);
  // Stored as deleted so listings skip it while the name still travels; it is queued as a delete.
  group.Set(field::kDeleted, true);
  ASSIGN_OR_RETURN(const int64_t version, tick(state));
  group.Set(field::kVersion, version);
  group.Set(field::kAuthor, state.device_id);
  return store(state, keys, kDelete, group);
}

}  // namespace

Status AddGroup(Vault& vault, std::string_view name) {
  if (!ValidGroupName(name)) return Fail(clip_message::kBadGroup);
  return vault.mutate([&](State& state, const VaultScope& scope) -> Status {
    // The name must match one in the list exactly, including names used only by clips.
    if (std::find(state.groups().begin(), state.groups().end(), name) != state.groups().end()) {
      return Fail(clip_message::kGroupExists);
    }
    // The name joins the list before its record is made.
    addGroup(state, name);
    return recordGroup(state, scope.keys, std::string(name));
  });
}

Status EnsureGroupsSynced(Vault& vault) {
  // A read-only check first, so a library whose names are all recorded needs no mutation and takes
  // no version.
  ASSIGN_OR_RETURN(const bool synced, vault.Query([](const State& state, const VaultScope&) -> Result<bool> {
    const std::vector<std::string>& names = state.groups();
    return std::all_of(names.begin(), names.end(), [&state](const std::string& n) { return HasRecord(state, n); });
  }));
  if (synced) return {};
  return vault.mutate([](State& state, const VaultScope& scope) -> Status {
    // Names that already have records are skipped inside recordGroup.
    for (const std::string& name : state.groups()) RETURN_IF_ERROR(recordGroup(state, scope.keys, name));
    return {};
  });
}

}  // namespace qb::core
