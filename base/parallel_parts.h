#pragma once

#include <cstddef>
#include <functional>
#include <utility>

namespace qb {

// Splitting work of independent items over the cores: the number of parts,
// and running them side by side.
// Thread contract: both are safe from any thread; the parts run at once and
// must not touch the same data.

// How many parts `items` items are split into: one per core, at most four,
// or one when there are fewer than `min_items` (threads would cost more
// than they save).
size_t ParallelParts(size_t items, size_t min_items);

// The items [first, second) of part `part` when `items` items are split
// into `parts` runs of equal length (the last may be shorter or empty).
std::pair<size_t, size_t> PartBounds(size_t items, size_t parts, size_t part);

// Runs part(0) .. part(parts - 1) side by side: part 0 on the calling
// thread, each other on a thread of its own (one whose thread cannot be
// started runs on the caller's after part 0). Returns once every part has
// ended, rethrowing the first part's exception if any threw.
void RunParts(size_t parts, const std::function<void(size_t part)>& part);

}  // namespace qb
