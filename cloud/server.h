#pragma once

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
  int threads = 8;
  std::string tls_cert;  // PEM files; both empty for plain HTTP
  std::string tls_key;
  // How a request's client address is found (reverse proxies to trust).
  ClientAddresses clients;
};

// Limits of every connection.
constexpr size_t kMaxHeaderBytes = 16 * 1024;
constexpr int kReadTimeoutSeconds = 60;
constexpr int kWriteTimeoutSeconds = 60;

// HTTP/1.1 over TCP (optionally TLS) in front of the service: a small pool
// of threads runs the connections; each request is answered by the service
// on the thread that read it.
// Thread contract: Start, then Run on one thread; Stop from any thread
// (a signal handler of the program included) ends Run.
class Server {
 public:
  [[nodiscard]] static Result<std::unique_ptr<Server>> Start(Service& service, const ServerOptions& options);
  ~Server();

  // "http://HOST:PORT" or "https://HOST:PORT" with the bound port.
  std::string Url() const;
  // Serves until Stop or SIGINT/SIGTERM; returns when every thread ended.
  void Run();
  void Stop();

  struct Impl;

 private:
  explicit Server(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// True for 127.0.0.0/8, ::1 and "localhost".
bool IsLoopbackHost(const std::string& host);

}  // namespace qb::cloud
