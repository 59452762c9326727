#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

namespace qb::core {

// Makes room for `more` elements in `v` so that adding them cannot throw.
// Grows geometrically: reserving exactly one more element per write would
// move the whole vector on every write and make a change of n writes cost
// n² moves.
template <typename T>
void MakeRoomFor(std::vector<T>& v, size_t more) {
  const size_t needed = v.size() + more;
  if (needed <= v.capacity()) return;
  v.reserve(std::max(needed, v.capacity() * 2));
}

}  // namespace qb::core
