#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "core/model/state.h"

// The notes an open change keeps of the writes it made, one per write, for
// State's writers and for the test helpers that write a state as no feature
// does (core/model/testing).
namespace qb::core {
namespace state_notes {

struct ClipReplaced {
  std::string id;
  ClipStore::Replaced replaced;
};
struct SettingReplaced {
  std::string key;
  EncodedMembers::Replaced replaced;
};
struct PacketAppended {};
// The removed packets with the positions they had, in ascending order.
struct PacketsRemoved {
  std::vector<std::pair<size_t, Packet>> packets;
  std::vector<std::string> pieces;
};
struct GroupAppended {};
struct ActivityPushed {
  std::optional<json::Value> dropped;  // the oldest entry, pushed out
};
struct IngressSet {
  std::string packet_id;
  std::optional<std::string> previous;
};
// The whole state was replaced; undoing puts this one back.
struct AllReplaced {
  std::unique_ptr<State> previous;
};

}  // namespace state_notes

struct State::Undo {
  using Write = std::variant<state_notes::ClipReplaced, state_notes::SettingReplaced, state_notes::PacketAppended,
                             state_notes::PacketsRemoved, state_notes::GroupAppended, state_notes::ActivityPushed,
                             state_notes::IngressSet, state_notes::AllReplaced>;
  Savepoint start;
  std::vector<Write> writes;
};

}  // namespace qb::core
