#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <sodium.h>

namespace qb {

// Overwrites every buffer it hands back with zeros before freeing it, so
// that growth of a container leaves no stale copy behind either.
template <typename T>
struct ZeroingAllocator {
  using value_type = T;
  ZeroingAllocator() = default;
  template <typename U>
  ZeroingAllocator(const ZeroingAllocator<U>&) {}
  T* allocate(size_t n) { return std::allocator<T>().allocate(n); }
  void deallocate(T* p, size_t n) {
    sodium_memzero(p, n * sizeof(T));
    std::allocator<T>().deallocate(p, n);
  }
  template <typename U>
  bool operator==(const ZeroingAllocator<U>&) const { return true; }
};

// Raw key bytes, decrypted plaintext and other secrets.
using SecretBytes = std::vector<uint8_t, ZeroingAllocator<uint8_t>>;

// Overwrites a string's characters (including any unused capacity) with zeros.
inline void Wipe(std::string& s) {
  s.resize(s.capacity());
  sodium_memzero(s.data(), s.size());
  s.clear();
}

// Overwrites the characters in use with zeros and empties the string,
// keeping its capacity for reuse (the unused capacity holds no secret).
inline void ClearKeepingCapacity(std::string& s) {
  sodium_memzero(s.data(), s.size());
  s.clear();
}

// A std::string whose content is wiped when it goes out of scope.
class WipedString {
 public:
  WipedString() = default;
  explicit WipedString(std::string s) : s_(std::move(s)) {}
  WipedString(const WipedString&) = delete;
  WipedString& operator=(const WipedString&) = delete;
  WipedString(WipedString&& other) noexcept : s_(std::move(other.s_)) { other.s_.clear(); }
  WipedString& operator=(WipedString&& other) noexcept {
    Wipe(s_);
    s_ = std::move(other.s_);
    other.s_.clear();
    return *this;
  }
  ~WipedString() { Wipe(s_); }
  std::string& get() { return s_; }
  const std::string& get() const { return s_; }

 private:
  std::string s_;
};

}  // namespace qb
