#include "bridge/background_loop.h"

namespace qb::bridge {

void BackgroundLoop::Start() { thread_ = std::thread([this] { run(); }); }

void BackgroundLoop::Kick() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (wake_pending_) return;
    wake_pending_ = true;
  }
  signal_.notify_all();
}

void BackgroundLoop::Stop() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    stopping_ = true;
  }
  signal_.notify_all();
  if (thread_.joinable()) thread_.join();
}

bool BackgroundLoop::sleepUntil(std::unique_lock<std::mutex>& lock, Clock::time_point until) {
  signal_.wait_until(lock, until, [&] { return stopping_; });
  return !stopping_;
}

void BackgroundLoop::run() {
  Clock::time_point next_tick = Clock::now() + timing_.tick;
  std::unique_lock<std::mutex> lock(mu_);
  while (true) {
    signal_.wait_until(lock, next_tick, [&] { return stopping_ || wake_pending_; });
    if (stopping_) return;
    if (wake_pending_) {
      // The slot is free again during the delay, so a change made now
      // still leads to one more pass after this one.
      wake_pending_ = false;
      if (!sleepUntil(lock, Clock::now() + timing_.wake_delay)) return;
    }
    lock.unlock();
    pass_();
    lock.lock();
    // Ticks that fell due before or during the pass are dropped.
    const Clock::time_point now = Clock::now();
    while (next_tick <= now) next_tick += timing_.tick;
  }
}

}  // namespace qb::bridge
