#include "bridge/background_loop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "base/context.h"

namespace qb::bridge {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr LoopTiming kWakeOnly{.tick = 1h, .wake_delay = 100ms, .pass_deadline = 1s};

// Records when each pass started.
struct PassLog {
  std::mutex mu;
  std::vector<Clock::time_point> starts;  // guarded by mu
  std::function<void()> body;             // run inside each pass

  std::function<void()> Pass() {
    return [this] {
      {
        std::lock_guard<std::mutex> lock(mu);
        starts.push_back(Clock::now());
      }
      if (body) body();
    };
  }
  size_t Count() {
    std::lock_guard<std::mutex> lock(mu);
    return starts.size();
  }
  Clock::time_point Start(size_t i) {
    std::lock_guard<std::mutex> lock(mu);
    return starts.at(i);
  }
};

TEST(BackgroundLoopTest, QuickWakeUpsCoalesceIntoOnePassAfterTheDelay) {
  // A delay long enough that all the wake-ups land inside it even when a
  // loaded machine (sanitizers, parallel tests) stalls this thread.
  constexpr LoopTiming kLongDelay{.tick = 1h, .wake_delay = 500ms, .pass_deadline = 1s};
  PassLog log;
  BackgroundLoop loop(kLongDelay, log.Pass());
  loop.Start();
  const Clock::time_point first = Clock::now();
  for (int i = 0; i < 10; ++i) loop.Kick();
  std::this_thread::sleep_for(kLongDelay.wake_delay * 3);
  ASSERT_EQ(log.Count(), 1u);
  EXPECT_GE(log.Start(0) - first, kLongDelay.wake_delay);
  loop.Stop();
}

TEST(BackgroundLoopTest, WakeUpsDuringTheDelayOrAPassLeadToOneMorePass) {
  PassLog log;
  std::atomic<int> kicks_inside{0};
  BackgroundLoop* self = nullptr;
  log.body = [&] {
    // A change made while the pass runs is picked up by the next one.
    if (kicks_inside.fetch_add(1) == 0) {
      for (int i = 0; i < 5; ++i) self->Kick();
    }
  };
  BackgroundLoop loop(kWakeOnly, log.Pass());
  self = &loop;
  loop.Start();
  loop.Kick();
  std::this_thread::sleep_for(kWakeOnly.wake_delay / 2);
  for (int i = 0; i < 5; ++i) loop.Kick();  // during the delay
  std::this_thread::sleep_for(kWakeOnly.wake_delay * 5);
  ASSERT_EQ(log.Count(), 2u);
  EXPECT_GE(log.Start(1) - log.Start(0), kWakeOnly.wake_delay);
  loop.Stop();
}

TEST(BackgroundLoopTest, TicksRunPassesAndMissedTicksAreNotMadeUp) {
  constexpr auto kTick = 200ms;
  PassLog log;
  std::atomic<bool> slow{true};
  Clock::time_point slow_end;
  // The first pass outlasts three ticks.
  log.body = [&] {
    if (!slow.exchange(false)) return;
    std::this_thread::sleep_for(kTick * 3 + kTick / 4);
    slow_end = Clock::now();
  };
  BackgroundLoop loop({.tick = kTick, .wake_delay = 1h, .pass_deadline = 1s}, log.Pass());
  loop.Start();
  while (log.Count() < 2) std::this_thread::sleep_for(5ms);
  loop.Stop();
  // The next pass waits for the next tick instead of making up the ones
  // that fell inside the slow pass.
  EXPECT_GE(log.Start(1) - slow_end, 20ms);
}

TEST(BackgroundLoopTest, StopWaitsForTheRunningPassAndEndsTheDelay) {
  const Context lifetime = Context::Background().WithCancel();
  std::atomic<bool> entered{false};
  std::atomic<bool> finished{false};
  PassLog log;
  log.body = [&] {
    entered = true;
    (void)lifetime.Wait(1h);  // a pass bounded only by the owner's context
    finished = true;
  };
  BackgroundLoop loop({.tick = 1h, .wake_delay = 0ms, .pass_deadline = 1s}, log.Pass());
  loop.Start();
  loop.Kick();
  while (!entered) std::this_thread::sleep_for(1ms);
  lifetime.Cancel();
  loop.Stop();
  EXPECT_TRUE(finished);

  // A loop waiting out the delay of a wake-up ends at once, without a pass.
  PassLog idle;
  BackgroundLoop waiting({.tick = 1h, .wake_delay = 1h, .pass_deadline = 1s}, idle.Pass());
  waiting.Start();
  waiting.Kick();
  waiting.Stop();
  waiting.Stop();
  EXPECT_EQ(idle.Count(), 0u);
}

}  // namespace
}  // namespace qb::bridge
