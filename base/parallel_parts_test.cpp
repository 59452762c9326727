// Parts run once each, side by side, and a part's failure reaches the
// caller only after every part has ended.
#include "base/parallel_parts.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <vector>

namespace qb {
namespace {

TEST(RunPartsTest, RunsEveryPartOnceAndRethrowsAfterAllEnded) {
  // With 0 parts nothing runs; with 1 the only part runs on the caller.
  for (const size_t parts : {0, 1, 2, 4}) {
    std::vector<std::atomic<int>> runs(parts);
    RunParts(parts, [&](size_t part) { ++runs[part]; });
    for (size_t part = 0; part < parts; ++part) EXPECT_EQ(runs[part], 1) << parts << " " << part;
  }
  std::atomic<int> ended = 0;
  // Part 2 throws, yet all four parts must have run before RunParts rethrows.
  EXPECT_THROW(RunParts(4,
                        [&](size_t part) {
                          ++ended;
                          if (part == 2) throw std::runtime_error("part failed");
                        }),
               std::runtime_error);
  EXPECT_EQ(ended, 4);
}

TEST(RunPartsTest, PartBoundsCoverEveryItemOnce) {
  // With 4 parts, 8 items split evenly, 7 leave a short last run and 9 an empty one. Each part
  // must start where the previous ended, and the last must end at `items`.
  for (const size_t items : {0, 1, 7, 8, 9}) {
    for (const size_t parts : {1, 2, 4}) {
      size_t next = 0;
      for (size_t part = 0; part < parts; ++part) {
        const auto [from, to] = PartBounds(items, parts, part);
        EXPECT_EQ(from, next) << items << "/" << parts;
        EXPECT_LE(from, to);
        next = to;
      }
      EXPECT_EQ(next, items) << items << "/" << parts;
    }
  }
}

TEST(RunPartsTest, FewItemsMakeOnePart) {
  // 10 items is below the threshold of 100, so there is one part; above it the count depends on
  // the machine's cores, so only its range is checked.
  EXPECT_EQ(ParallelParts(10, 100), 1u);
  const size_t many = ParallelParts(1000, 100);
  EXPECT_GE(many, 1u);
  EXPECT_LE(many, 4u);
}

}  // namespace
}  // namespace qb
