/*
 * Keeps the open connections under one mutex in an id-ordered map, with a second map counting
 * connections per client address. Add admits or refuses a connection, SetWaiting flips it between
 * waiting and busy, and Remove or an eviction drops it through Erase, which keeps both maps in
 * step.
 */
#include "cloud/connection_table.h"

namespace qb::cloud {

std::optional<uint64_t> ConnectionTable::Add(const std::string& address, bool proxy,
                                              std::function<void()> close) {
  MutexLock lock(mu_);
  if (closing_) return std::nullopt;
  // The lookup inserts a zero count for an unseen address; with a cap of zero that entry is erased
  // again, so the map only holds addresses that have connections.
  if (!proxy && per_address_[address] >= max_per_address_) {
    if (per_address_[address] == 0) per_address_.erase(address);
    return std::nullopt;
  }
  // A full table admits a newcomer only by evicting a waiting connection; if every entry is busy,
  // the newcomer is refused.
  if (entries_.size() >= max_total_ && !CloseLongestWaitingLocked()) return std::nullopt;
  const uint64_t id = next_id_++;
  entries_.emplace(id, Entry{address, std::move(close), true, std::chrono::steady_clock::now()});
  ++per_address_[address];
  return id;
}

void ConnectionTable::Remove(uint64_t id) {
  MutexLock lock(mu_);
  auto it = entries_.find(id);
  if (it != entries_.end()) Erase(it);
}

void ConnectionTable::SetWaiting(uint64_t id, bool waiting) {
  MutexLock lock(mu_);
  auto it = entries_.find(id);
  if (it == entries_.end()) return;
  it->second.waiting = waiting;
  it->second.since = std::chrono::steady_clock::now();
}

bool ConnectionTable::CloseLongestWaiting() {
  MutexLock lock(mu_);
  return CloseLongestWaitingLocked();
}

bool ConnectionTable::CloseLongestWaitingLocked() {
  auto oldest = entries_.end();
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    if (it->second.waiting && (oldest == entries_.end() || it->second.since < oldest->second.since)) oldest = it;
  }
  if (oldest == entries_.end()) return false;
  // Its place is free from now on, whenever its own strand gets to close it.
  oldest->second.close();
  Erase(oldest);
  return true;
}

void ConnectionTable::CloseAll() {
  MutexLock lock(mu_);
  closing_ = true;
  for (auto& [id, entry] : entries_) {
    // Busy connections and closed ones keep their entries until Remove, so Empty turns true only
    // once the last has gone.
    if (entry.waiting) entry.close();
  }
}

bool ConnectionTable::Closing() {
  MutexLock lock(mu_);
  return closing_;
}

bool ConnectionTable::Empty() {
  MutexLock lock(mu_);
  return entries_.empty();
}

void ConnectionTable::Erase(std::map<uint64_t, Entry>::iterator it) {
  auto count = per_address_.find(it->second.address);
  if (count != per_address_.end() && --count->second == 0) per_address_.erase(count);
  entries_.erase(it);
}

}  // namespace qb::cloud
