// The writers of the state and the notes that let an open change be undone
// without a copy of the state.
#include <utility>

#include "core/model/room.h"
#include "core/model/state.h"
#include "core/model/state_undo.h"

namespace qb::core {

using state_notes::ActivityPushed;
using state_notes::AllReplaced;
using state_notes::ClipReplaced;
using state_notes::GroupAppended;
using state_notes::IngressSet;
using state_notes::PacketAppended;
using state_notes::PacketsRemoved;
using state_notes::SettingReplaced;

// undo_ stays null, so the copy has no open change. packet_pieces_ gets one empty piece per packet
// instead of the other's encodings, so the copy encodes every packet again on its first
// AppendJson.
State::State(const State& other)
    : device_id(other.device_id),
      device_public(other.device_public),
      device_secret(other.device_secret),
      clips_(other.clips_),
      outbox_(other.outbox_),
      packet_pieces_(other.outbox_.size()),
      cursor_(other.cursor_),
      clock_(other.clock_),
      sequence_(other.sequence_),
      config_(other.config_),
      groups_(other.groups_),
      activity_(other.activity_),
      ingress_(other.ingress_),
      clip_changes_(other.clip_changes_) {}

State& State::operator=(const State& other) {
  // The full copy is built before anything here is touched, so a throwing copy leaves *this as it
  // was. The noexcept move then also takes the temporary's null undo_, which drops any change open
  // on *this.
  if (this != &other) *this = State(other);
  return *this;
}

State::State() = default;
State::State(State&&) noexcept = default;
State& State::operator=(State&&) noexcept = default;
State::~State() = default;

template <typename Note, typename Write>
void State::Noted(Note note, Write&& write) {
  // With no change open, the write runs and nothing is noted.
  if (undo_ == nullptr) {
    write(note);
    return;
  }
  // Room is reserved before the write, so the emplace_back after it cannot throw. A write that
  // throws leaves no note, and a write that finished is always noted.
  MakeRoomFor(undo_->writes, 1);
  write(note);
  undo_->writes.emplace_back(std::move(note));  // no throw: the room is there
}

Status State::PutClip(const std::string& id, const json::Value& record) {
  ASSIGN_OR_RETURN(StoredClip stored, StoredClip::Of(id, record));
  // The journal's entry is made first, so that noting the id cannot fail
  // after the record is in place.
  std::string noted = id;
  clip_changes_.Reserve(1);
  // Put returns what the id held before, and UndoWrites hands that back to clips_.Restore.
  Noted(ClipReplaced{id, {}}, [&](ClipReplaced& note) { note.replaced = clips_.Put(id, std::move(stored)); });
  clip_changes_.Note(std::move(noted));
  return {};
}

void State::SetConfig(const std::string& key, json::Value value) {
  Noted(SettingReplaced{key, {}}, [&](SettingReplaced& note) { note.replaced = config_.Put(key, std::move(value)); });
}

void State::AppendPacket(Packet packet) {
  // The note carries nothing, because undoing an append only pops the last packet and its piece.
  Noted(PacketAppended{}, [&](PacketAppended&) {
    // Both vectors get room before either grows, so they stay aligned even if one allocation
    // throws.
    MakeRoomFor(packet_pieces_, 1);
    MakeRoomFor(outbox_, 1);
    outbox_.push_back(std::move(packet));
    packet_pieces_.emplace_back();
  });
}

void State::RemovePackets(const std::function<bool(const Packet&)>& selected) {
  std::vector<size_t> positions;
  for (size_t i = 0; i < outbox_.size(); ++i) {
    if (selected(outbox_[i])) positions.push_back(i);
  }
  // Nothing selected means no write and no note.
  if (positions.empty()) return;
  PacketsRemoved removed;
  // The note's vectors are sized now, so the moves inside the write cannot allocate.
  removed.packets.reserve(positions.size());
  removed.pieces.reserve(positions.size());
  Noted(std::move(removed), [&](PacketsRemoved& note) {
    // From here on nothing allocates: packets and pieces only move.
    size_t next = 0, kept = 0;
    // This compacts the outbox in place. Example: with [A,B,C,D] and positions {1,3}, B is noted
    // at 1, C moves to slot 1, D is noted at 3, and kept ends at 2. Undo inserts B at 1, then D at
    // 3, which gives [A,B,C,D] again.
    for (size_t i = 0; i < outbox_.size(); ++i) {
      if (next < positions.size() && positions[next] == i) {
        note.packets.emplace_back(i, std::move(outbox_[i]));
        note.pieces.push_back(std::move(packet_pieces_[i]));
        ++next;
        continue;
      }
      if (kept != i) {
        outbox_[kept] = std::move(outbox_[i]);
        packet_pieces_[kept] = std::move(packet_pieces_[i]);
      }
      ++kept;
    }
    outbox_.resize(kept);
    packet_pieces_.resize(kept);
  });
}

void State::AppendGroup(std::string name) {
  Noted(GroupAppended{}, [&](GroupAppended&) { groups_.push_back(std::move(name)); });
}

void State::PushActivity(json::Value entry, size_t keep) {
  // When the list grows past keep, the oldest entry moves into the note. Undo erases the front and
  // appends that entry back.
  Noted(ActivityPushed{}, [&](ActivityPushed& note) {
    json::Array& entries = activity_.as_array();
    entries.insert(entries.begin(), std::move(entry));
    if (entries.size() > keep) {
      note.dropped = std::move(entries.back());
      entries.pop_back();
    }
  });
}

void State::SetIngress(const std::string& packet_id, std::string clip_id) {
  Noted(IngressSet{packet_id, std::nullopt}, [&](IngressSet& note) {
    // try_emplace leaves clip_id unmoved when the key exists, so it can still go to exchange. A
    // previous left empty marks a new key, which undo erases.
    auto [held, added] = ingress_.try_emplace(packet_id, std::move(clip_id));
    if (!added) note.previous = std::exchange(held->second, std::move(clip_id));
  });
}

void State::BeginChange() {
  clips_.SplitLargeBlocks();
  undo_ = std::make_unique<Undo>();
  undo_->start = MarkSavepoint();
}

State::Savepoint State::MarkSavepoint() const {
  // cursor, clock and sequence are set without notes, so savepoints hold them by value. A
  // savepoint taken with no change open counts zero writes.
  return Savepoint{undo_ == nullptr ? 0 : undo_->writes.size(), cursor_, clock_, sequence_,
                   clip_changes_.ids().size()};
}

// Notes are undone newest first, so each one finds the state as its own write left it. An open
// change is expected.
void State::UndoWrites(size_t keep) noexcept {
  while (undo_->writes.size() > keep) {
    Undo::Write& write = undo_->writes.back();
    if (auto* clip = std::get_if<ClipReplaced>(&write)) {
      clips_.Restore(clip->id, std::move(clip->replaced));
    } else if (auto* setting = std::get_if<SettingReplaced>(&write)) {
      config_.Restore(setting->key, std::move(setting->replaced));
    } else if (std::holds_alternative<PacketAppended>(write)) {
      outbox_.pop_back();
      packet_pieces_.pop_back();
    } else if (auto* removed = std::get_if<PacketsRemoved>(&write)) {
      // Room for them is still there: the outbox only shrank since.
      for (size_t k = 0; k < removed->packets.size(); ++k) {
        const auto at = static_cast<std::ptrdiff_t>(removed->packets[k].first);
        outbox_.insert(outbox_.begin() + at, std::move(removed->packets[k].second));
        packet_pieces_.insert(packet_pieces_.begin() + at, std::move(removed->pieces[k]));
      }
    } else if (std::holds_alternative<GroupAppended>(write)) {
      groups_.pop_back();
    } else if (auto* pushed = std::get_if<ActivityPushed>(&write)) {
      json::Array& entries = activity_.as_array();
      entries.erase(entries.begin());
      if (pushed->dropped) entries.push_back(std::move(*pushed->dropped));
    } else if (auto* ingress = std::get_if<IngressSet>(&write)) {
      const auto held = ingress_.find(ingress->packet_id);
      if (!ingress->previous) {
        ingress_.erase(held);
      } else {
        held->second = std::move(*ingress->previous);
      }
    } else if (auto* all = std::get_if<AllReplaced>(&write)) {
      // Assigning the previous state would overwrite undo_, so the notes are held aside and then
      // put back for the loop to continue.
      std::unique_ptr<Undo> undo = std::move(undo_);
      *this = std::move(*all->previous);
      undo_ = std::move(undo);
    }
    undo_->writes.pop_back();
  }
}

void State::RollBackTo(const Savepoint& point) noexcept {
  UndoWrites(point.writes);
  cursor_ = point.cursor;
  clock_ = point.clock;
  sequence_ = point.sequence;
  // This also trims the clip journal to the ids noted at the savepoint.
  clip_changes_.Truncate(point.clip_changes);
}

void State::RollBackChange() noexcept {
  if (undo_ == nullptr) return;
  RollBackTo(undo_->start);
  undo_.reset();
}

// The notes and the old values they held are freed, and the writes stand.
void State::EndChange() noexcept { undo_.reset(); }

}  // namespace qb::core
