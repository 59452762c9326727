#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

namespace qb::cloud::testing {

// A plain TCP connection to the service, for bytes no HTTP client sends.
// Thread contract: Send may run on one thread while another reads.
class RawConnection {
 public:
  // Connects to "http://HOST:PORT" from the loopback address `source`
  // (empty: any); null when the connection cannot be made.
  static std::unique_ptr<RawConnection> Open(const std::string& url, const std::string& source = "");
  ~RawConnection();
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  // False once the service no longer takes bytes (closed, reset, or not
  // reading for a second).
  bool Send(std::string_view bytes);
  // Waits up to `limit` for the head of an answer (or of an interim one,
  // "100 Continue") and takes it: its status, 0 when the connection closed
  // without one, -1 when nothing came in time.
  int ReadStatus(std::chrono::milliseconds limit);
  // True when the service closed the connection within `limit` (whatever
  // it answered before).
  bool ClosedWithin(std::chrono::milliseconds limit);

 private:
  explicit RawConnection(int fd) : fd_(fd) {}
  int fd_;
  std::string received_;
};

// The service's resident memory (now and at its peak) in MiB and the
// processor time it used in seconds, from /proc.
double ResidentMiB(int pid);
double PeakResidentMiB(int pid);
double CpuSeconds(int pid);

}  // namespace qb::cloud::testing
