#pragma once

#include <cstdint>
#include <string>

#include "base/mutex.h"
#include "sync/messages.h"

namespace qb::sync {

// The engine's status text and the time of its last complete sync, as the
// status report reads them.
// Thread contract: safe for concurrent use; mu_ is never held across a call,
// so a reader never waits for a cloud operation.
class StatusBoard {
 public:
  std::string Text() const EXCLUDES(mu_);
  // Unix milliseconds of the end of the last complete sync; 0 before one.
  int64_t LastSuccess() const EXCLUDES(mu_);

  void Set(std::string text) EXCLUDES(mu_);
  // The text of a complete sync that ended at `done`.
  void SetSuccess(std::string text, int64_t done) EXCLUDES(mu_);

 private:
  mutable SharedMutex mu_;
  std::string text_ GUARDED_BY(mu_) = kStatusWaiting;
  int64_t last_success_ GUARDED_BY(mu_) = 0;
};

}  // namespace qb::sync
