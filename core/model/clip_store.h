#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/json/value.h"
#include "base/secret.h"

namespace qb::core {

// What listing, filtering and expiry read of a record, taken from it when
// it is stored so that they need not parse it.
struct ClipSummary {
  int64_t created = 0;     // "created" read loosely: 0 when absent or odd
  bool deleted = false;    // "deleted" is the boolean true
  bool favourite = false;  // "favourite" is the boolean true
  std::string type;        // "type" when it is text, else empty
  std::string group;       // "group" when it is text, else empty

  static ClipSummary Of(const json::Value& record);
  bool operator==(const ClipSummary&) const = default;
};

// One clip record as the vault holds it: its canonical JSON text (what the
// vault file holds for it) and its summary. The text is clip content in the
// clear and wipes itself when dropped.
class StoredClip {
 public:
  // Encodes a record; fails for one that cannot be written as JSON.
  [[nodiscard]] static Result<StoredClip> Of(const json::Value& record);

  const ClipSummary& summary() const { return summary_; }
  std::string_view text() const { return text_; }
  // The record itself, read from its text.
  [[nodiscard]] Result<json::Value> Record() const;

 private:
  friend class ClipStore;
  SecretString text_;
  ClipSummary summary_;
};

// The clip records by id, in id order, each held as its canonical text with
// a summary instead of as a tree of values: a record costs little more than
// its encoding, and writing the state joins the texts without encoding
// anything. Map nodes stay where they are when a record is replaced or put
// back, so pointers to stored clips live as long as their ids do.
// Thread contract: not synchronised; the vault guards it with its mutex.
class ClipStore {
 public:
  using Map = std::map<std::string, StoredClip, std::less<>>;
  // What a Put replaced (none: the id was new).
  struct Replaced {
    std::optional<StoredClip> clip;
  };

  // Containers around a record in the state: the state and the clips map.
  static constexpr size_t kRecordDepth = 2;

  Map::const_iterator begin() const { return clips_.begin(); }
  Map::const_iterator end() const { return clips_.end(); }
  Map::const_iterator find(std::string_view id) const { return clips_.find(id); }
  bool contains(std::string_view id) const { return clips_.find(id) != clips_.end(); }
  size_t size() const { return clips_.size(); }
  bool empty() const { return clips_.empty(); }

  // Stores a record under `id` and gives back what it replaced; when it
  // throws, nothing changed.
  Replaced Put(const std::string& id, StoredClip stored);
  // Puts back what a Put replaced (a new id is removed again), into the
  // same map node.
  void Restore(const std::string& id, Replaced replaced) noexcept;
  void Clear() noexcept { clips_.clear(); }

  // Appends the clips map in canonical form.
  void AppendJson(std::string& out) const;

 private:
  Map clips_;
};

}  // namespace qb::core
