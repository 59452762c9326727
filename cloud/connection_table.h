#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "base/mutex.h"

namespace qb::cloud {

// The open connections of the service with their client addresses: caps
// the total and the number per address, and makes room for a newcomer by
// closing the connection that has waited longest for a request (a silent
// connection costs a descriptor and nothing else, so it is the one to go).
// Thread contract: safe for concurrent use.
class ConnectionTable {
 public:
  ConnectionTable(size_t max_total, size_t max_per_address)
      : max_total_(max_total), max_per_address_(max_per_address) {}

  // Registers a new connection as waiting for its first request; nullopt
  // when it may not stay (its address holds its share, or every place is
  // taken by a connection in the middle of a request, or the table closed).
  // A trusted proxy speaks for many clients and has no per-address cap.
  // `close` closes the connection soon, from any thread, and does nothing
  // once it is gone.
  std::optional<uint64_t> Add(const std::string& address, bool proxy, std::function<void()> close) EXCLUDES(mu_);
  void Remove(uint64_t id) EXCLUDES(mu_);
  // Waiting for a request (true) or busy with one (false).
  void SetWaiting(uint64_t id, bool waiting) EXCLUDES(mu_);
  // Closes the connection that has waited longest; false when none waits.
  bool CloseLongestWaiting() EXCLUDES(mu_);
  // From now on nothing is added; the waiting connections are closed, and
  // the busy ones close once they have answered (Closing tells them).
  void CloseAll() EXCLUDES(mu_);
  bool Closing() EXCLUDES(mu_);
  bool Empty() EXCLUDES(mu_);

 private:
  struct Entry {
    std::string address;
    std::function<void()> close;
    bool waiting = true;
    std::chrono::steady_clock::time_point since;  // of the current state
  };
  // Drops an entry and counts its address down.
  void Erase(std::map<uint64_t, Entry>::iterator it) REQUIRES(mu_);
  bool CloseLongestWaitingLocked() REQUIRES(mu_);

  const size_t max_total_;
  const size_t max_per_address_;
  Mutex mu_;
  std::map<uint64_t, Entry> entries_ GUARDED_BY(mu_);
  std::map<std::string, size_t> per_address_ GUARDED_BY(mu_);
  uint64_t next_id_ GUARDED_BY(mu_) = 1;
  bool closing_ GUARDED_BY(mu_) = false;
};

}  // namespace qb::cloud
