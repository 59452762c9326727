#pragma once

#include <chrono>
#include <cstdint>
#include <memory>

#include "base/error.h"

namespace qb {

// A deadline and a cancellation flag, inherited by derived contexts: a
// context is done when it or any ancestor is cancelled or past its deadline.
// Thread contract: safe for concurrent use; copies share the same state.
class Context {
 public:
  // The root: never done.
  static Context Background();

  // A child that is also done after `timeout`.
  Context WithTimeout(std::chrono::milliseconds timeout) const;
  // A child with its own cancellation.
  Context WithCancel() const;

  // Cancels this context and every context derived from it.
  void Cancel() const;
  bool Done() const;
  // The error of a done context: "context canceled" or "context deadline exceeded".
  [[nodiscard]] Status Err() const;
  // The earliest deadline of the chain (steady clock), if any.
  std::chrono::steady_clock::time_point Deadline() const;
  // Milliseconds left before the deadline (0 when done; a large value without one).
  int64_t RemainingMillis() const;

  // Sleeps for `duration` or until the context is done, whichever comes first.
  [[nodiscard]] Status Wait(std::chrono::milliseconds duration) const;

 private:
  struct State;
  explicit Context(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

}  // namespace qb
