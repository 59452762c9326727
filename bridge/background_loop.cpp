#include "bridge/background_loop.h"

namespace qb::bridge {

void BackgroundLoop::Start() { thread_ = std::thread([this] { run(); }); }

void BackgroundLoop::Kick() {
  {
    MutexLock lock(mu_);
    if (wake_pending_) return;
    wake_pending_ = true;
  }
  signal_.NotifyAll();
}

void BackgroundLoop::Stop() {
  {
    MutexLock lock(mu_);
    stopping_ = true;
  }
  signal_.NotifyAll();
  if (thread_.joinable()) thread_.join();
}

bool BackgroundLoop::SleepUntil(Clock::time_point until) {
  while (!stopping_ && signal_.WaitUntil(mu_, until)) {
  }
  return !stopping_;
}

void BackgroundLoop::run() {
  Clock::time_point next_tick = Clock::now() + timing_.tick;
  MutexLock lock(mu_);
  while (true) {
    while (!stopping_ && !wake_pending_ && signal_.WaitUntil(mu_, next_tick)) {
    }
    if (stopping_) return;
    if (wake_pending_) {
      // The slot is free again during the delay, so a change made now
      // still leads to one more pass after this one.
      wake_pending_ = false;
      if (!SleepUntil(Clock::now() + timing_.wake_delay)) return;
    }
    lock.Unlock();
    pass_();
    lock.Lock();
    // Ticks that fell due before or during the pass are dropped.
    const Clock::time_point now = Clock::now();
    while (next_tick <= now) next_tick += timing_.tick;
  }
}

}  // namespace qb::bridge
