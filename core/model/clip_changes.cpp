/*
 * Draws each journal's lineage from one process-wide counter. Construction and copies take a fresh
 * lineage; a move hands its lineage to the target and leaves the source a fresh one with no ids.
 */
#include "core/model/clip_changes.h"

#include <atomic>
#include <utility>

namespace qb::core {
namespace {

// Lineages are process-wide so that no two states ever share one by chance.
uint64_t NewLineage() {
  static std::atomic<uint64_t> next{1};
  // Relaxed order is enough, because only the distinctness of the returned values matters.
  return next.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace

ClipChanges::ClipChanges() : lineage_(NewLineage()) {}

ClipChanges::ClipChanges(const ClipChanges& other) : lineage_(NewLineage()), ids_(other.ids_) {}

ClipChanges& ClipChanges::operator=(const ClipChanges& other) {
  if (this != &other) {
    lineage_ = NewLineage();
    ids_ = other.ids_;
  }
  return *this;
}

ClipChanges::ClipChanges(ClipChanges&& other) noexcept
    : lineage_(std::exchange(other.lineage_, NewLineage())), ids_(std::move(other.ids_)) {
  // The source now has a new lineage, so it keeps no ids noted against the state it gave away.
  other.ids_.clear();
}

ClipChanges& ClipChanges::operator=(ClipChanges&& other) noexcept {
  if (this != &other) {
    lineage_ = std::exchange(other.lineage_, NewLineage());
    ids_ = std::move(other.ids_);
    other.ids_.clear();
  }
  return *this;
}

}  // namespace qb::core
