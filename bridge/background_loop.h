#pragma once

#include <chrono>
#include <functional>
#include <thread>

#include "base/mutex.h"

namespace qb::bridge {

// When the background loop runs a pass.
struct LoopTiming {
  std::chrono::milliseconds tick{30000};           // periodic pass
  std::chrono::milliseconds wake_delay{1000};      // from a wake-up to its pass
  std::chrono::milliseconds pass_deadline{12000};  // longest network time of one pass
};

// A thread that runs `pass` at every tick and shortly after a wake-up.
// Wake-ups have one slot: any number of Kick calls while one is pending, or
// during the delay before its pass, lead to at most one further pass. Ticks
// missed while a pass runs are dropped, never made up.
// Thread contract: Kick is safe from any thread, also while holding locks
// that `pass` tries (it never blocks on them); Start and Stop are called
// by the owner, never from `pass`.
class BackgroundLoop {
 public:
  BackgroundLoop(LoopTiming timing, std::function<void()> pass)
      : timing_(timing), pass_(std::move(pass)) {}
  ~BackgroundLoop() { Stop(); }
  BackgroundLoop(const BackgroundLoop&) = delete;
  BackgroundLoop& operator=(const BackgroundLoop&) = delete;

  void Start() EXCLUDES(mu_);
  // Offers a wake-up; dropped when one is already pending.
  void Kick() EXCLUDES(mu_);
  // Ends the loop and returns once a running pass has finished; the owner
  // cancels what bounds the pass first. Idempotent.
  void Stop() EXCLUDES(mu_);

 private:
  using Clock = std::chrono::steady_clock;
  void run() EXCLUDES(mu_);
  // Waits until `until` or the stop; false when stopping.
  bool SleepUntil(Clock::time_point until) REQUIRES(mu_);

  const LoopTiming timing_;
  const std::function<void()> pass_;

  Mutex mu_;
  CondVar signal_;
  bool wake_pending_ GUARDED_BY(mu_) = false;
  bool stopping_ GUARDED_BY(mu_) = false;
  std::thread thread_;         // started and joined by the owner
};

}  // namespace qb::bridge
