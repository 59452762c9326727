/*
 * Contexts are a chain of shared State nodes, each holding a parent pointer, its own deadline and
 * an atomic cancel flag. Queries walk the chain, so cancelling any ancestor or passing the
 * earliest deadline among them makes a context done. Cancel and Wait meet on one process-wide
 * mutex and condition variable.
 */
#include "base/context.h"

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace qb {
namespace {

using Clock = std::chrono::steady_clock;

// Cancellation is rare, so every waiter shares one condition variable and
// re-checks its own context when any context is cancelled.
std::mutex& WaitMutex() {
  static std::mutex mu;
  return mu;
}
std::condition_variable& WaitSignal() {
  static std::condition_variable cv;
  return cv;
}

}  // namespace

struct Context::State {
  std::shared_ptr<State> parent;            // constant after construction
  Clock::time_point deadline = Clock::time_point::max();  // constant, own
  std::atomic<bool> cancelled{false};

  // Walks up to the root; with a parent at 0ms and a child at 1h, the parent's deadline wins.
  Clock::time_point EarliestDeadline() const {
    Clock::time_point d = deadline;
    for (const State* s = parent.get(); s != nullptr; s = s->parent.get()) d = std::min(d, s->deadline);
    return d;
  }
  bool AnyCancelled() const {
    for (const State* s = this; s != nullptr; s = s->parent.get()) {
      if (s->cancelled.load(std::memory_order_acquire)) return true;
    }
    return false;
  }
};

// The root has no parent, a maximal deadline and is never cancelled.
Context Context::Background() { return Context(std::make_shared<State>()); }

Context Context::WithTimeout(std::chrono::milliseconds timeout) const {
  auto child = std::make_shared<State>();
  child->parent = state_;
  child->deadline = Clock::now() + timeout;
  return Context(std::move(child));
}

Context Context::WithCancel() const {
  auto child = std::make_shared<State>();
  child->parent = state_;
  return Context(std::move(child));
}

void Context::Cancel() const {
  {
    std::lock_guard<std::mutex> lock(WaitMutex());
    // Setting the flag under the mutex that Wait holds while checking means it cannot land between
    // Wait's check and its sleep, so the notification is never lost.
    state_->cancelled.store(true, std::memory_order_release);
  }
  WaitSignal().notify_all();
}

// Done is true exactly when Err reports an error.
bool Context::Done() const { return !Err().has_value(); }

Status Context::Err() const {
  if (state_->AnyCancelled()) return Fail("context canceled");
  if (Clock::now() >= state_->EarliestDeadline()) return Fail("context deadline exceeded");
  return {};
}

Clock::time_point Context::Deadline() const { return state_->EarliestDeadline(); }

int64_t Context::RemainingMillis() const {
  if (Done()) return 0;
  const auto deadline = Deadline();
  // Without any deadline in the chain, the answer is INT64_MAX rather than a difference from
  // time_point::max.
  if (deadline == Clock::time_point::max()) return INT64_MAX;
  return std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
}

Status Context::Wait(std::chrono::milliseconds duration) const {
  // The sleep ends at whichever comes first, the requested span or the chain's deadline.
  const auto until = std::min(Clock::now() + duration, Deadline());
  std::unique_lock<std::mutex> lock(WaitMutex());
  // Loops because the shared signal wakes every waiter on any cancellation, and because wakeups
  // can be spurious.
  while (!state_->AnyCancelled() && Clock::now() < until) {
    WaitSignal().wait_until(lock, until);
  }
  // Succeeds when the span ran out with the context still live.
  return Err();
}

}  // namespace qb
