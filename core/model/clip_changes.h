#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/model/room.h"

namespace qb::core {

// The ids of clip records replaced in a state since the journal was last
// cleared, and the lineage of that state. Whatever is derived from clip
// records (the search index) stays valid while the lineage is the same and
// forgets the noted ids.
//
// A copy starts a new lineage: a copy may later be put back in place of a
// state that changed in between (a rolled-back change), and nothing derived
// from either may then be trusted. A move keeps the lineage and gives the
// moved-from journal a new one.
class ClipChanges {
 public:
  ClipChanges();
  ClipChanges(const ClipChanges& other);
  ClipChanges& operator=(const ClipChanges& other);
  ClipChanges(ClipChanges&& other) noexcept;
  ClipChanges& operator=(ClipChanges&& other) noexcept;
  ~ClipChanges() = default;

  uint64_t lineage() const { return lineage_; }
  const std::vector<std::string>& ids() const { return ids_; }
  // Makes room for `count` more ids, so that noting them cannot fail.
  void Reserve(size_t count) { MakeRoomFor(ids_, count); }
  void Note(std::string id) { ids_.push_back(std::move(id)); }
  // Forgets the ids noted after the first `count` (an undone change).
  void Truncate(size_t count) noexcept {
    if (ids_.size() > count) ids_.erase(ids_.begin() + static_cast<std::ptrdiff_t>(count), ids_.end());
  }
  void Clear() { ids_.clear(); }

 private:
  uint64_t lineage_;
  std::vector<std::string> ids_;
};

}  // namespace qb::core
