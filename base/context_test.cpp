/*
 * Tests that cancellation and deadlines pass down to derived contexts and that Wait returns early
 * on cancellation.
 */
#include "base/context.h"

#include <gtest/gtest.h>

#include <thread>

namespace qb {
namespace {

using namespace std::chrono_literals;

TEST(ContextTest, CancelReachesDescendantsButNotAncestors) {
  Context root = Context::Background();
  Context parent = root.WithCancel();
  // The child's own hour-long timeout does not shield it from its parent's cancellation.
  Context child = parent.WithTimeout(1h);
  EXPECT_FALSE(child.Done());
  parent.Cancel();
  EXPECT_TRUE(child.Done());
  EXPECT_EQ(child.Err().error().text(), "context canceled");
  EXPECT_FALSE(root.Done());
}

TEST(ContextTest, DeadlineOfAnAncestorApplies) {
  // A 0ms timeout is already reached when checked, since Err compares now >= deadline.
  Context short_lived = Context::Background().WithTimeout(0ms);
  Context child = short_lived.WithTimeout(1h);
  EXPECT_TRUE(child.Done());
  EXPECT_EQ(child.Err().error().text(), "context deadline exceeded");
  EXPECT_EQ(child.RemainingMillis(), 0);
}

TEST(ContextTest, WaitEndsEarlyWhenCancelledFromAnotherThread) {
  Context ctx = Context::Background().WithCancel();
  std::thread canceller([ctx] {
    std::this_thread::sleep_for(20ms);
    ctx.Cancel();
  });
  Status waited = ctx.Wait(1h);
  canceller.join();
  ASSERT_FALSE(waited.has_value());
  EXPECT_EQ(waited.error().text(), "context canceled");
  // An undisturbed short Wait on a live context succeeds.
  EXPECT_TRUE(Context::Background().Wait(1ms).has_value());
}

}  // namespace
}  // namespace qb
