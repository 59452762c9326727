/*
 * Runs a small blocking HTTP listener for operators. Start resolves the address, then opens, binds
 * and listens, and then starts a thread running Impl::Serve. Serve accepts one connection at a
 * time, reads only the request head, writes Answer's response and shuts the socket. The destructor
 * sets stopping and shuts the acceptor to wake the blocked accept, then joins the thread before
 * impl_ is freed.
 */
#include "cloud/admin_server.h"

#include <sys/socket.h>
#include <sys/time.h>

#include <atomic>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

namespace qb::cloud {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

// Used as both the receive and the send timeout on each accepted socket.
constexpr int kClientSeconds = 5;
// A head larger than this makes the read fail, and the connection is closed without an answer.
constexpr size_t kHeadLimit = 8 * 1024;

}  // namespace

struct AdminServer::Impl {
  Impl(Store& s, Metrics& m) : store(s), metrics(m) {}

  // The answer to one request head.
  http::response<http::string_body> Answer(const http::request<http::empty_body>& request) {
    http::response<http::string_body> out;
    out.version(11);
    // HTTP/1.1 with the connection closed after each response, matching Serve's one request per
    // connection.
    out.keep_alive(false);
    out.set(http::field::content_type, "text/plain; charset=utf-8");
    if (request.method() != http::verb::get) {
      out.result(http::status::method_not_allowed);
    } else if (request.target() == "/healthz") {
      // Any query will do: it proves a connection and a transaction.
      const Status ok = store.Transact(
          [](StoreTx& tx) -> Status {
            // Only a store error fails the check; the lookup's result is discarded, which is why
            // the test expects 200 with one account.
            auto found = tx.AccountById("");
            if (!found) return std::unexpected(found.error());
            return {};
          },
          Store::Durability::kRelaxed);
      out.result(ok ? http::status::ok : http::status::service_unavailable);
      out.body() = ok ? "ok\n" : "store unavailable\n";
    } else if (request.target() == "/metrics") {
      // Replaces the content type set above, for the metrics text format.
      out.set(http::field::content_type, "text/plain; version=0.0.4; charset=utf-8");
      out.body() = metrics.Render();
    } else {
      out.result(http::status::not_found);
    }
    out.prepare_payload();
    return out;
  }

  void Serve() {
    while (!stopping.load()) {
      tcp::socket socket(io);
      beast::error_code ec;
      acceptor.accept(socket, ec);
      if (ec) {
        // An accept error while stopping ends the loop; any other accept error is skipped and the
        // loop keeps listening.
        if (stopping.load()) return;
        continue;
      }
      // A client that stalls is cut off rather than holding the listener.
      const timeval limit{kClientSeconds, 0};
      ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
      ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
      beast::flat_buffer buffer;
      // Parses with an empty body, so a request body is never read.
      http::request_parser<http::empty_body> parser;
      parser.header_limit(kHeadLimit);
      http::read(socket, buffer, parser, ec);
      // A response is written only after a successful read; a timeout or an oversized head just
      // closes the socket.
      if (!ec) http::write(socket, Answer(parser.get()), ec);
      socket.shutdown(tcp::socket::shutdown_both, ec);
    }
  }

  Store& store;
  Metrics& metrics;
  asio::io_context io;
  tcp::acceptor acceptor{io};
  std::atomic<bool> stopping{false};
};

Result<std::unique_ptr<AdminServer>> AdminServer::Start(const std::string& host, uint16_t port, Store& store,
                                                        Metrics& metrics) {
  auto impl = std::make_unique<Impl>(store, metrics);
  beast::error_code ec;
  tcp::resolver resolver(impl->io);
  auto endpoints = resolver.resolve(host, std::to_string(port), ec);
  if (ec || endpoints.empty()) return Fail("cannot resolve the admin address " + host);
  const tcp::endpoint endpoint = *endpoints.begin();
  impl->acceptor.open(endpoint.protocol(), ec);
  if (!ec) impl->acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) impl->acceptor.bind(endpoint, ec);
  // The listen backlog is 16 pending connections.
  if (!ec) impl->acceptor.listen(16, ec);
  if (ec) return Fail("cannot listen on the admin address: " + ec.message());
  std::unique_ptr<AdminServer> server(new AdminServer(std::move(impl)));
  // The thread holds a raw pointer, which stays valid because the destructor joins the thread
  // before impl_ is destroyed.
  server->thread_ = std::thread([raw = server->impl_.get()] { raw->Serve(); });
  return server;
}

AdminServer::AdminServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

AdminServer::~AdminServer() {
  impl_->stopping = true;
  // Wakes the blocking accept.
  ::shutdown(impl_->acceptor.native_handle(), SHUT_RDWR);
  if (thread_.joinable()) thread_.join();
}

std::string AdminServer::Url() const {
  beast::error_code ec;
  // Reports the actually bound port, so a port of 0 passed to Start is resolved here.
  const tcp::endpoint local = impl_->acceptor.local_endpoint(ec);
  // IPv6 hosts are bracketed so that the port separator stays unambiguous.
  const std::string host = local.address().is_v6() ? "[" + local.address().to_string() + "]"
                                                   : local.address().to_string();
  return "http://" + host + ":" + std::to_string(local.port());
}

}  // namespace qb::cloud
