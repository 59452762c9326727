#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "base/error.h"
#include "cloud/client_address.h"
#include "cloud/service.h"

namespace qb::cloud {

struct ServerOptions {
  std::string host = "127.0.0.1";
  uint16_t port = 0;  // 0 picks a free port
  int threads = 2;    // network threads: reading, writing, accepting
  int workers = 32;   // handler threads: the most requests one commit group can hold
  // Threads for the requests that hash or verify a password; 0 takes one
  // less than the processor count (at least 1), so that however many
  // sign-ins arrive at once a core stays free for every other request.
  int password_workers = 0;
  std::string tls_cert;  // PEM files; both empty for plain HTTP
  std::string tls_key;
  // How a request's client address is found (reverse proxies to trust).
  ClientAddresses clients;
  // Open connections in all and per client address; 0 for the total takes
  // what the descriptor limit leaves beside the workers' files.
  size_t max_connections = 0;
  size_t max_connections_per_address = 64;
  // From waiting for a request (a new or kept-alive connection) to its
  // whole head; a body gets this plus its size at the minimum rate.
  std::chrono::seconds head_timeout{10};
  uint64_t min_body_rate = 16 * 1024;  // bytes per second
  // Request bytes (heads and declared bodies) held at once by all
  // connections; a request beyond it is answered 503 "busy".
  uint64_t request_memory = 128ULL * 1024 * 1024;
};

constexpr int kWriteTimeoutSeconds = 60;
// How long a stopping server lets requests in progress finish.
constexpr std::chrono::seconds kStopGrace{15};

// HTTP/1.1 over TCP (optionally TLS) in front of the service: a few
// network threads read and write every connection; handlers run on a pool
// of workers, so a request waiting for its commit group never holds up
// reading, writing or accepting.
// Thread contract: Start, then Run on one thread; Stop from any thread
// (a signal handler of the program included) ends Run.
class Server {
 public:
  [[nodiscard]] static Result<std::unique_ptr<Server>> Start(Service& service, const ServerOptions& options);
  ~Server();

  // "http://HOST:PORT" or "https://HOST:PORT" with the bound port.
  std::string Url() const;
  // Connections open now.
  size_t OpenConnections() const;
  // Serves until Stop or SIGINT/SIGTERM; returns when every request in
  // progress was answered (or kStopGrace passed) and every thread ended.
  void Run();
  void Stop();

  struct Impl;

 private:
  explicit Server(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// The password threads for `configured` (0: the default) on a machine of
// `cores` processors.
int PasswordWorkers(int configured, unsigned cores);

// True for 127.0.0.0/8, ::1 and "localhost".
bool IsLoopbackHost(const std::string& host);

// The total connection cap for a descriptor limit: what remains after the
// files every worker may hold open at once and the service's own.
size_t ConnectionsForDescriptors(uint64_t descriptor_limit, int workers);

}  // namespace qb::cloud
