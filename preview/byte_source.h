#pragma once

#include <cstddef>
#include <span>
#include <string_view>

#include "base/error.h"

namespace qb::preview {

// Bytes that arrive block by block, such as an archive member while it is
// inflated, so that no reader has to hold all of them at once.
class ByteSource {
 public:
  virtual ~ByteSource() = default;

  // Fills `into` (never empty) from its start, wholly unless the bytes end
  // first, and gives the count; 0 once they have ended.
  [[nodiscard]] virtual qb::Result<std::size_t> Read(std::span<char> into) = 0;

  // How many bytes are expected in all: a hint for sizing what is built from
  // them, not a promise.
  virtual std::size_t SizeHint() const = 0;
};

// The bytes of a buffer that outlives the source.
class MemorySource final : public ByteSource {
 public:
  explicit MemorySource(std::string_view data) : rest_(data), size_(data.size()) {}

  qb::Result<std::size_t> Read(std::span<char> into) override;
  std::size_t SizeHint() const override { return size_; }

 private:
  std::string_view rest_;
  std::size_t size_;
};

}  // namespace qb::preview
