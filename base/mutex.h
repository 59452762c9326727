#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <shared_mutex>

#include "base/thread_annotations.h"

namespace qb {

class CondVar;

// A mutual-exclusion lock the thread-safety analysis knows about. The
// std::mutex inside is hidden, so every lock goes through the annotated
// members (MutexLock), where the analysis sees it; CondVar alone waits on
// the mutex itself.
// Thread contract: safe for concurrent use.
class CAPABILITY("mutex") Mutex : private std::mutex {
 public:
  void lock() ACQUIRE() { std::mutex::lock(); }
  void unlock() RELEASE() { std::mutex::unlock(); }
  // True when the lock was free and is now held.
  bool try_lock() TRY_ACQUIRE(true) { return std::mutex::try_lock(); }

 private:
  friend class CondVar;
};

// A reader/writer lock the analysis knows about.
// Thread contract: safe for concurrent use.
class CAPABILITY("mutex") SharedMutex {
 public:
  void lock() ACQUIRE() { mu_.lock(); }
  void unlock() RELEASE() { mu_.unlock(); }
  void lock_shared() ACQUIRE_SHARED() { mu_.lock_shared(); }
  void unlock_shared() RELEASE_SHARED() { mu_.unlock_shared(); }

 private:
  std::shared_mutex mu_;
};

// Marks a lock the caller already holds, for MutexLock to release.
struct AdoptLock {};
inline constexpr AdoptLock kAdoptLock{};

// Holds a Mutex, or a SharedMutex exclusively, for its scope; Unlock and
// Lock let go of it for a stretch in between (a wait on other work).
template <typename M>
class SCOPED_CAPABILITY ScopedLock {
 public:
  explicit ScopedLock(M& mu) ACQUIRE(mu) : mu_(mu) { mu_.lock(); }
  // Takes over a lock the caller holds (after a successful try_lock).
  ScopedLock(M& mu, AdoptLock) REQUIRES(mu) : mu_(mu) {}
  ~ScopedLock() RELEASE() {
    if (held_) mu_.unlock();
  }
  ScopedLock(const ScopedLock&) = delete;
  ScopedLock& operator=(const ScopedLock&) = delete;

  void Unlock() RELEASE() {
    mu_.unlock();
    held_ = false;
  }
  void Lock() ACQUIRE() {
    mu_.lock();
    held_ = true;
  }

 private:
  M& mu_;
  bool held_ = true;
};
using MutexLock = ScopedLock<Mutex>;
using WriterLock = ScopedLock<SharedMutex>;

// Holds a SharedMutex shared for its scope.
class SCOPED_CAPABILITY ReaderLock {
 public:
  explicit ReaderLock(SharedMutex& mu) ACQUIRE_SHARED(mu) : mu_(mu) { mu_.lock_shared(); }
  ~ReaderLock() RELEASE() { mu_.unlock_shared(); }
  ReaderLock(const ReaderLock&) = delete;
  ReaderLock& operator=(const ReaderLock&) = delete;

 private:
  SharedMutex& mu_;
};

// A condition variable for Mutex. Waits release the lock while they sleep
// and hold it again when they return; as with every condition variable a
// wait may return early, so callers loop on their condition.
// Thread contract: safe for concurrent use.
class CondVar {
 public:
  void Wait(Mutex& mu) REQUIRES(mu) {
    std::unique_lock<std::mutex> lock(mu, std::adopt_lock);
    cv_.wait(lock);
    lock.release();
  }
  // False when `until` passed.
  bool WaitUntil(Mutex& mu, std::chrono::steady_clock::time_point until) REQUIRES(mu) {
    std::unique_lock<std::mutex> lock(mu, std::adopt_lock);
    const bool woken = cv_.wait_until(lock, until) == std::cv_status::no_timeout;
    lock.release();
    return woken;
  }
  void NotifyOne() { cv_.notify_one(); }
  void NotifyAll() { cv_.notify_all(); }

 private:
  std::condition_variable cv_;
};

}  // namespace qb
