#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "cloud/testing/cloud_process.h"

namespace qb::cloud::testing {

// True when the haproxy program is installed.
bool HaproxyAvailable();

// HAProxy in front of service instances on loopback: plain HTTP, round
// robin, health checks every 500 ms, a request whose connection is refused
// sent to another instance, and X-Forwarded-For added. Stopped at the end.
// Thread contract: owned by one test thread.
class Haproxy {
 public:
  // Starts it in front of `backends` ("http://HOST:PORT" each) and waits
  // until it accepts connections; null (reason in `error`) when it fails.
  static std::unique_ptr<Haproxy> Start(const std::vector<std::string>& backends, std::string* error = nullptr);
  ~Haproxy();
  Haproxy(const Haproxy&) = delete;
  Haproxy& operator=(const Haproxy&) = delete;

  const std::string& url() const { return url_; }
  pid_t pid() const { return pid_; }

 private:
  Haproxy() = default;

  TempDir dir_;
  pid_t pid_ = 0;
  std::string url_;
};

}  // namespace qb::cloud::testing
