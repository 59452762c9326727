#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <sodium.h>

namespace qb {

// Buffers of at least this many bytes are mapped from the system apart
// from the heap (see ZeroingAllocator).
inline constexpr size_t kMappedBufferSize = size_t{1} << 20;

// Maps and unmaps the pages of a large buffer.
void* MapBuffer(size_t bytes);
void UnmapBuffer(void* p, size_t bytes) noexcept;

// Overwrites every buffer it hands back with zeros before freeing it, so
// that growth of a container leaves no stale copy behind either. Large
// buffers (a vault's state, its file) are mapped on their own, so that
// freeing one gives its pages back at once, whatever the heap allocator's
// thresholds have become, instead of leaving megabytes resident.
template <typename T>
struct ZeroingAllocator {
  using value_type = T;
  ZeroingAllocator() = default;
  template <typename U>
  ZeroingAllocator(const ZeroingAllocator<U>&) {}
  T* allocate(size_t n) {
    if (n * sizeof(T) >= kMappedBufferSize && n <= SIZE_MAX / sizeof(T)) {
      return static_cast<T*>(MapBuffer(n * sizeof(T)));
    }
    return std::allocator<T>().allocate(n);
  }
  void deallocate(T* p, size_t n) {
    sodium_memzero(p, n * sizeof(T));
    if (n * sizeof(T) >= kMappedBufferSize) {
      UnmapBuffer(p, n * sizeof(T));
      return;
    }
    std::allocator<T>().deallocate(p, n);
  }
  template <typename U>
  bool operator==(const ZeroingAllocator<U>&) const { return true; }
};

// Raw key bytes, decrypted plaintext and other secrets.
using SecretBytes = std::vector<uint8_t, ZeroingAllocator<uint8_t>>;
// A large text of secrets, built by appending: every buffer it lets go,
// growth included, is wiped. A short text held inside the object itself is
// not, so it is meant for buffers reserved large.
using ZeroingString = std::basic_string<char, std::char_traits<char>, ZeroingAllocator<char>>;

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

// A text secret (a key in base64, a secret key) that is wiped whenever its
// value is dropped: when it is destroyed, and before it is replaced by copy
// or move assignment, so assigning an empty record over a held key leaves no
// trace of the key in the buffer kept for reuse. It is a std::string in
// every other respect, so it passes wherever a string is read.
class SecretString : public std::string {
 public:
  SecretString() = default;
  SecretString(std::string s) : std::string(std::move(s)) {}
  SecretString(const char* s) : std::string(s) {}
  SecretString(const SecretString&) = default;
  SecretString(SecretString&& other) noexcept : std::string(std::move(other)) { Wipe(other); }
  SecretString& operator=(const SecretString& other) {
    if (this != &other) {
      Wipe(*this);
      std::string::operator=(other);
    }
    return *this;
  }
  SecretString& operator=(SecretString&& other) noexcept {
    if (this != &other) {
      Wipe(*this);
      std::string::operator=(std::move(other));
      Wipe(other);
    }
    return *this;
  }
  SecretString& operator=(std::string other) {
    Wipe(*this);
    std::string::operator=(std::move(other));
    return *this;
  }
  SecretString& operator=(const char* other) { return *this = std::string(other); }
  ~SecretString() { Wipe(*this); }
};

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
