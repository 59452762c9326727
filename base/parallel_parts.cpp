/*
 * Splits independent items into a few parts. ParallelParts picks the count and PartBounds gives
 * each part a run rounded up in length. RunParts runs part 0 on the caller and the others on
 * helper threads, stores each part's exception by index and rethrows the lowest-indexed one after
 * every part has ended.
 */
#include "base/parallel_parts.h"

#include <algorithm>
#include <exception>
#include <system_error>
#include <thread>
#include <vector>

namespace qb {
namespace {

constexpr size_t kMaxParts = 4;

}  // namespace

size_t ParallelParts(size_t items, size_t min_items) {
  if (items < min_items) return 1;
  // hardware_concurrency gives 0 when the count is unknown; the clamp turns that into 1 and caps
  // the count at kMaxParts.
  return std::clamp<size_t>(std::thread::hardware_concurrency(), 1, kMaxParts);
}

std::pair<size_t, size_t> PartBounds(size_t items, size_t parts, size_t part) {
  // Run length is rounded up: 9 items in 4 parts give per_part 3 and bounds [0,3) [3,6) [6,9)
  // [9,9), with min keeping the last run empty.
  const size_t per_part = (items + parts - 1) / parts;
  return {std::min(part * per_part, items), std::min((part + 1) * per_part, items)};
}

void RunParts(size_t parts, const std::function<void(size_t part)>& part) {
  // One slot per part, written only by the thread running that index, so no lock is needed.
  std::vector<std::exception_ptr> failures(parts);
  const auto run = [&](size_t index) {
    try {
      part(index);
    } catch (...) {
      failures[index] = std::current_exception();
    }
  };
  std::vector<std::thread> helpers;
  std::vector<size_t> left;
  helpers.reserve(parts);
  left.reserve(parts);
  for (size_t index = 1; index < parts; ++index) {
    try {
      helpers.emplace_back(run, index);
    } catch (const std::system_error&) {
      // A part whose thread cannot be started runs later on the caller.
      left.push_back(index);
    }
  }
  if (parts > 0) run(0);
  for (const size_t index : left) run(index);
  for (std::thread& helper : helpers) helper.join();
  // Rethrows only after every helper has joined, so no thread still uses `part` or `failures`.
  for (const std::exception_ptr& failure : failures) {
    if (failure) std::rethrow_exception(failure);
  }
}

}  // namespace qb
