/*
 * Implements LineReader::Next over one growing buffer. Each call scans for a line feed from where
 * the last scan stopped, hands out the line and advances start_. Only when no line feed is found
 * does it move the unread tail to the front, double capacity_ up to max_buffer_ and read more.
 * WriteAll loops ::write until every byte has been taken.
 */
#include "base/line_reader.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace qb {
namespace {

// Copies [start, end) of the buffer into `line`, dropping one carriage return just before `end`;
// for "b\r\r" only the last goes, leaving "b\r".
void TakeLine(std::string& buffer, size_t start, size_t end, std::string& line) {
  size_t stop = end;
  if (stop > start && buffer[stop - 1] == '\r') --stop;
  line.assign(buffer, start, stop - start);
}

}  // namespace

LineReader::Result LineReader::Next(std::string& line) {
  while (true) {
    const size_t unread = buffer_.size() - start_;
    const char* begin = buffer_.data() + start_;
    // Searching from begin + scanned_ skips bytes already known to hold no line feed, so a long
    // line arriving in many reads is not rescanned each time.
    if (const void* lf = std::memchr(begin + scanned_, '\n', unread - scanned_); lf != nullptr) {
      const size_t end = static_cast<size_t>(static_cast<const char*>(lf) - buffer_.data());
      TakeLine(buffer_, start_, end, line);
      start_ = end + 1;
      scanned_ = 0;
      return Result::kLine;
    }
    scanned_ = unread;
    if (eof_) {
      if (unread == 0) return Result::kEnd;
      // At end of input a final line without a line feed is still returned; the next call sees
      // unread == 0 and gives kEnd.
      TakeLine(buffer_, start_, buffer_.size(), line);
      start_ = buffer_.size();
      scanned_ = 0;
      return Result::kLine;
    }
    // Move the unread tail to the front, then grow if it fills the buffer.
    if (start_ > 0) {
      buffer_.erase(0, start_);
      start_ = 0;
    }
    if (capacity_ == 0) capacity_ = std::min(initial_buffer_, max_buffer_);
    // The buffer grows only when the unread tail fills it. With the default 64 KiB and a max of
    // 200000, capacity goes 65536, 131072, 200000, and a full buffer with no line feed then gives
    // kError.
    if (buffer_.size() == capacity_) {
      if (capacity_ >= max_buffer_) return Result::kError;
      capacity_ = std::min(capacity_ * 2, max_buffer_);
    }
    const size_t capacity = capacity_;
    const size_t filled = buffer_.size();
    // Resizing to full capacity lets read fill the string's own storage; the resize after the read
    // cuts it back to the bytes actually received.
    buffer_.resize(capacity);
    ssize_t n;
    do {
      n = ::read(fd_, buffer_.data() + filled, capacity - filled);
    } while (n < 0 && errno == EINTR);
    if (n < 0) return Result::kError;
    buffer_.resize(filled + static_cast<size_t>(n));
    // A zero-byte read marks end of input, and the loop's next pass returns whatever is still
    // buffered.
    if (n == 0) eof_ = true;
  }
}

bool WriteAll(int fd, std::string_view data, size_t max_chunk) {
  size_t offset = 0;
  while (offset < data.size()) {
    const size_t chunk = std::min(max_chunk, data.size() - offset);
    // A short write advances offset by what was written and the loop sends the remainder; EINTR
    // retries the same chunk.
    const ssize_t n = ::write(fd, data.data() + offset, chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    offset += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace qb
