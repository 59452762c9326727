#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/json/reader.h"
#include "base/json/value.h"
#include "base/secret.h"
#include "core/crypto/keys.h"
#include "core/crypto/records.h"
#include "core/model/clip_changes.h"
#include "core/model/clip_store.h"
#include "core/model/encoded_members.h"

namespace qb::core {

namespace testing {
class StateAccess;
}  // namespace testing

// The deepest clip record the state can hold: the state and its "clips" map
// are the two containers around every record, and the whole must stay
// within what the JSON reader accepts.
inline constexpr size_t kMaxRecordDepth = json::kMaxDepth - 2;

// The opened vault state.
//
// Everything a change may touch is written through the methods below.
// While a change is open (BeginChange) each of them notes what it replaced,
// so that the change, or its tail after a savepoint, can be undone exactly
// and without copying the state; each write happens whole or, when it
// throws, not at all. Clip records are held as their canonical text; the
// settings keep the canonical encoding of their members, and the outbox of
// each packet, so that writing the state re-encodes only what changed since
// the last write.
//
// A copy holds the same data with no open change and a clip journal of a
// new lineage.
// Thread contract: not synchronised; the vault guards its state with its
// mutex (the kept encodings make even AppendJson a write).
class State {
 public:
  // The device's identity: set when the state is made, never by a change.
  std::string device_id;
  std::string device_public;
  DeviceSigningKey device_secret;

  State();
  State(const State& other);
  State& operator=(const State& other);
  State(State&&) noexcept;
  State& operator=(State&&) noexcept;
  ~State();

  // ---- Reading --------------------------------------------------------------
  const ClipStore& clips() const { return clips_; }
  const std::vector<Packet>& outbox() const { return outbox_; }
  int64_t cursor() const { return cursor_; }
  int64_t clock() const { return clock_; }
  int64_t sequence() const { return sequence_; }
  const json::Value& config() const { return config_.value(); }
  const json::Object& config_map() const { return config_.map(); }
  const std::vector<std::string>& groups() const { return groups_; }
  const json::Value& activity() const { return activity_; }
  const std::map<std::string, std::string>& ingress() const { return ingress_; }

  // ---- Writing --------------------------------------------------------------
  // Clip records change only here, so that the clip journal knows every id
  // whose record was replaced. Records are never removed (only an undone
  // change takes back a record it added). Fails, changing nothing, for a
  // record that cannot be written as JSON.
  [[nodiscard]] Status PutClip(const std::string& id, const json::Value& record);
  void SetConfig(const std::string& key, json::Value value);
  void AppendPacket(Packet packet);
  // Takes the packets `selected` picks out of the outbox, keeping the order
  // of the others.
  void RemovePackets(const std::function<bool(const Packet&)>& selected);
  void set_cursor(int64_t cursor) { cursor_ = cursor; }
  void set_clock(int64_t clock) { clock_ = clock; }
  void set_sequence(int64_t sequence) { sequence_ = sequence; }
  // Appends a name to the group list (callers keep the names distinct).
  void AppendGroup(std::string name);
  // Puts an entry in front of the activity list and keeps the first `keep`.
  void PushActivity(json::Value entry, size_t keep);
  void SetIngress(const std::string& packet_id, std::string clip_id);

  // ---- Changes --------------------------------------------------------------
  // A position in the open change to undo back to.
  struct Savepoint {
    size_t writes = 0;
    int64_t cursor = 0;
    int64_t clock = 0;
    int64_t sequence = 0;
    size_t clip_changes = 0;
  };
  // Opens a change: from now on every write is noted. No change may be open.
  // Clip blocks grown large are cut first, while nothing is to be undone.
  void BeginChange();
  Savepoint MarkSavepoint() const;
  // Undoes the writes made since the savepoint; the change stays open.
  void RollBackTo(const Savepoint& point) noexcept;
  // Undoes the whole change and closes it.
  void RollBackChange() noexcept;
  // Keeps the change's writes and closes it.
  void EndChange() noexcept;

  // ---- Encoding -------------------------------------------------------------
  // Appends the canonical JSON (fields in order) to `out`, joining the kept
  // encodings of unchanged clips, settings and packets.
  [[nodiscard]] Status AppendJson(std::string& out) const;
  // Reads a stored state's text and applies the load checks: "clips"
  // present, "deviceId" non-empty, "deviceSecret" 64 bytes; a missing config
  // is empty. The records are read one at a time, never as one tree. When
  // `source` holds the text, the records' texts are left where they lie in
  // it (the state then shares it) rather than copied.
  [[nodiscard]] static Result<State> Load(std::string_view text, SourceText source = nullptr);

  const ClipChanges& clip_changes() const { return clip_changes_; }
  void ClearClipChanges() { clip_changes_.Clear(); }

 private:
  // Load reading every member of the text, the clips map's records one by
  // one.
  [[nodiscard]] static Result<State> LoadReading(std::string_view text);
  // Load keeping the records' texts as they stand; nothing when the text is
  // not in the form the state is written in (Load then reads it).
  static std::optional<State> LoadKeepingTexts(std::string_view text, const SourceText& source);

  struct Undo;
  // Tests replace a whole library through it (core/model/testing).
  friend class testing::StateAccess;

  // Notes one write in the open change. `write` runs between reserving the
  // note's room and storing it, so that a write that throws is not noted
  // and a write that happened always is.
  template <typename Note, typename Write>
  void Noted(Note note, Write&& write);
  void UndoWrites(size_t keep) noexcept;
  Status AppendOutbox(std::string& out) const;

  ClipStore clips_;
  std::vector<Packet> outbox_;
  // The encoding of each packet, aligned with the outbox; empty until the
  // state is next written.
  mutable std::vector<std::string> packet_pieces_;
  int64_t cursor_ = 0;
  int64_t clock_ = 0;
  int64_t sequence_ = 0;
  EncodedMembers config_;
  std::vector<std::string> groups_;
  json::Value activity_ = json::Value::EmptyArray();
  std::map<std::string, std::string> ingress_;  // left out of JSON when empty
  ClipChanges clip_changes_;
  // The open change's notes; null when no change is open. Never copied.
  std::unique_ptr<Undo> undo_;
};

// A new, empty state for a device.
State NewState(std::string device_id, std::string device_public, DeviceSigningKey device_secret);

}  // namespace qb::core
