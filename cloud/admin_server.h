#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "base/error.h"
#include "cloud/metrics.h"
#include "cloud/store.h"

namespace qb::cloud {

// The operators' listener, apart from the public one: GET /healthz (200
// "ok" when the store answers a query, 503 otherwise) and GET /metrics
// (Prometheus text). One request per connection, one at a time, on a
// thread of its own; heads beyond 8 KiB, bodies and slow clients are cut
// off.
// Thread contract: Start, then Url from any thread; destroying stops it.
class AdminServer {
 public:
  [[nodiscard]] static Result<std::unique_ptr<AdminServer>> Start(const std::string& host, uint16_t port,
                                                                   Store& store, Metrics& metrics);
  ~AdminServer();
  AdminServer(const AdminServer&) = delete;
  AdminServer& operator=(const AdminServer&) = delete;

  // "http://HOST:PORT" with the bound port.
  std::string Url() const;

  struct Impl;

 private:
  explicit AdminServer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
  std::thread thread_;
};

}  // namespace qb::cloud
