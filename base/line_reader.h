#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qb {

// Reads lines from a file descriptor. A line ends at a line feed, one
// carriage return before it is dropped, and the last line needs no line
// feed. The buffer starts at `initial_buffer` bytes (64 KiB unless given)
// and grows up to `max_buffer`, which bounds a line together with its line
// feed.
// Thread contract: one reader per thread.
class LineReader {
 public:
  enum class Result { kLine, kEnd, kError };

  static constexpr size_t kDefaultInitialBuffer = 65536;

  LineReader(int fd, size_t max_buffer, size_t initial_buffer = kDefaultInitialBuffer)
      : fd_(fd), max_buffer_(max_buffer), initial_buffer_(initial_buffer) {}

  // kLine with the line in `line`, kEnd at the end of input, kError when
  // reading fails or a line does not fit the buffer.
  Result Next(std::string& line);

 private:
  int fd_;
  size_t max_buffer_;
  size_t initial_buffer_;
  std::string buffer_;
  size_t capacity_ = 0;   // how far buffer_ may be filled now
  size_t start_ = 0;      // first unread byte in buffer_
  size_t scanned_ = 0;    // bytes after start_ known to hold no line feed
  bool eof_ = false;
};

// Writes all of `data` to `fd` in writes of at most `max_chunk` bytes,
// retrying interrupted ones; false once a write fails (the reader is gone).
[[nodiscard]] bool WriteAll(int fd, std::string_view data, size_t max_chunk = SIZE_MAX);

}  // namespace qb
