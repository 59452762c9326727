#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/json/value.h"
#include "core/model/state.h"

namespace qb::core {

// Small steps on the opened state shared by the operation log, clips and
// capture. Callers hold the vault mutex inside mutate.

// The highest version a record may carry: the largest integer every JSON
// reader keeps exactly. A remote version must stay below it, so that one
// operation can never push the clock to where it cannot tick again.
inline constexpr int64_t kMaxVersion = (int64_t{1} << 53) - 1;

// Advances the Lamport clock and returns the new value; fails once the
// clock has reached kMaxVersion.
[[nodiscard]] Result<int64_t> tick(State& state);

// Puts an activity entry {"device", "kind", "time"} in front of the list,
// keeping the newest 500.
void activity(State& state, std::string_view kind, std::string_view device);

// A record made on this device: id, type, creation time, this device as
// source and author, not a favourite, in no group. Each kind adds its own
// members (and its version where it is recorded at once).
json::Value NewLocalClip(const State& state, std::string_view id, std::string_view type);

// A group name as groups, rules and retention settings accept it: not blank
// and at most 80 code points, counted on the name as given.
bool ValidGroupName(std::string_view name);

// Appends a group name to the group list when non-empty and not there yet.
void addGroup(State& state, std::string_view name);

// The id of a device's label record: "device_label_" and the lowercase
// hexadecimal SHA-256 of the device id.
std::string deviceLabelID(std::string_view device);

// True when the record (nullptr: absent) is a well-formed device label.
bool validDeviceLabel(const json::Value* record);

}  // namespace qb::core
