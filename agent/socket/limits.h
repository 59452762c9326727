#pragma once

#include <chrono>
#include <cstddef>

namespace qb::agent::socket {

inline constexpr size_t kMaxPathBytes = 100;
inline constexpr size_t kMaxHeaderBytes = 8192;
inline constexpr size_t kMaxBodyBytes = 1048576;
// Open connections at once. One user's agents need a few; when all are
// taken, the one that has waited longest for a request makes room.
inline constexpr size_t kMaxConnections = 32;
// Bytes of a request held unparsed at once: a head, or a line of a body
// framing, never more, whatever a client sends.
inline constexpr size_t kMaxBufferedBytes = kMaxHeaderBytes + 8192;

// The times a connection and a call may take. Tests shorten them; the
// program always runs with the defaults.
struct Deadlines {
  // From the first byte of a request to its last.
  std::chrono::milliseconds read{15000};
  std::chrono::milliseconds write{65000};
  // Between the requests of a kept-alive connection.
  std::chrono::milliseconds idle{10000};
  // One tool call; below `write`, so an answer still goes out after a call
  // that ran to its deadline.
  std::chrono::milliseconds call{55000};
  // Connecting to an existing socket to learn whether a core serves it.
  std::chrono::milliseconds probe{500};
};

}  // namespace qb::agent::socket
