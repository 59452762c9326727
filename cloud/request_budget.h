#pragma once

#include <atomic>
#include <cstdint>
#include <optional>

namespace qb::cloud {

// Bounds the request bytes all connections hold in memory at once: a
// request reserves its head and declared body before the body is read and
// gives them back when it has been answered.
// Thread contract: safe for concurrent use.
class RequestBudget {
 public:
  explicit RequestBudget(uint64_t limit) : limit_(limit) {}

  // Bytes reserved until it is destroyed.
  class Ticket {
   public:
    Ticket(RequestBudget* budget, uint64_t bytes) : budget_(budget), bytes_(bytes) {}
    Ticket(Ticket&& other) noexcept : budget_(other.budget_), bytes_(other.bytes_) { other.budget_ = nullptr; }
    Ticket& operator=(Ticket&& other) noexcept {
      if (this == &other) return *this;
      Release();
      budget_ = other.budget_;
      bytes_ = other.bytes_;
      other.budget_ = nullptr;
      return *this;
    }
    Ticket(const Ticket&) = delete;
    ~Ticket() { Release(); }

   private:
    void Release() {
      if (budget_ != nullptr) budget_->used_.fetch_sub(bytes_);
      budget_ = nullptr;
    }

    RequestBudget* budget_;
    uint64_t bytes_;
  };

  // Nullopt when the bytes do not fit beside what is reserved already.
  std::optional<Ticket> Reserve(uint64_t bytes) {
    uint64_t used = used_.load();
    do {
      if (bytes > limit_ || used > limit_ - bytes) return std::nullopt;
    } while (!used_.compare_exchange_weak(used, used + bytes));
    return Ticket(this, bytes);
  }

 private:
  const uint64_t limit_;
  std::atomic<uint64_t> used_{0};
};

}  // namespace qb::cloud
