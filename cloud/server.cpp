#include "cloud/server.h"

#include <sys/resource.h>

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>

#include <algorithm>
#include <optional>
#include <thread>
#include <vector>

#include "cloud/connection.h"

namespace qb::cloud {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using error_code = boost::system::error_code;

namespace {

// Accepting again after running out of descriptors: first soon, then less
// and less often, so that a full table costs no processor time.
constexpr std::chrono::milliseconds kFirstBackOff{10};
constexpr std::chrono::milliseconds kLongestBackOff{1000};
constexpr std::chrono::milliseconds kFreedRetry{1};
// How often a stopping server looks whether its last request was answered.
constexpr std::chrono::milliseconds kQuietPoll{20};

bool OutOfDescriptors(const error_code& ec) {
  return ec == asio::error::no_descriptors || ec.value() == ENFILE;
}

}  // namespace

// Accepting, the signals and stopping all run on one strand, so the
// acceptor is never closed while an accept is being started.
struct Server::Impl {
  Impl(Service& s, const ServerOptions& o)
      : serving(s, o),
        strand(asio::make_strand(io)),
        acceptor(strand),
        signals(strand, SIGINT, SIGTERM),
        back_off_timer(strand),
        grace_timer(strand) {}

  void Accept() {
    acceptor.async_accept(asio::make_strand(io), [this](error_code ec, tcp::socket socket) {
      if (stopping || ec == asio::error::operation_aborted) return;
      if (OutOfDescriptors(ec)) return BackOff();
      back_off = kFirstBackOff;
      if (!ec) ServeConnection(serving, std::move(socket), tls ? &*tls : nullptr);
      Accept();
    });
  }

  // Frees a descriptor by closing the connection that waited longest and
  // accepts again as soon as it is gone; with none to close, only time
  // frees one, so the pauses grow.
  void BackOff() {
    if (serving.table.CloseLongestWaiting()) {
      back_off_timer.expires_after(kFreedRetry);
    } else {
      back_off_timer.expires_after(back_off);
      back_off = std::min(back_off * 2, kLongestBackOff);
    }
    back_off_timer.async_wait([this](error_code ec) {
      if (!ec && !stopping) Accept();
    });
  }

  void StopOnStrand() {
    if (stopping) return;
    stopping = true;
    error_code ignored;
    acceptor.close(ignored);
    signals.cancel(ignored);
    back_off_timer.cancel();
    serving.table.CloseAll();
    // Requests in progress finish and answer; the rest close. What is
    // still running after the grace time is cut off.
    stop_deadline = std::chrono::steady_clock::now() + kStopGrace;
    WaitForQuiet();
  }

  void WaitForQuiet() {
    grace_timer.expires_after(kQuietPoll);
    grace_timer.async_wait([this](error_code ec) {
      if (ec) return;
      if (serving.table.Empty() || std::chrono::steady_clock::now() >= stop_deadline) return io.stop();
      WaitForQuiet();
    });
  }

  // Declared first, destroyed last: connections still queued in `io` use
  // it when they go.
  Serving serving;
  asio::io_context io;
  asio::strand<asio::io_context::executor_type> strand;
  tcp::acceptor acceptor;
  asio::signal_set signals;
  asio::steady_timer back_off_timer;
  asio::steady_timer grace_timer;
  std::chrono::milliseconds back_off = kFirstBackOff;  // used on the strand
  bool stopping = false;                               // used on the strand
  std::chrono::steady_clock::time_point stop_deadline;  // used on the strand
  std::optional<asio::ssl::context> tls;
  std::string host_text;
};

Server::Server(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Server::~Server() {
  // Handlers still queued must not outlive what they use.
  impl_->serving.JoinWorkers();
}

bool IsLoopbackHost(const std::string& host) {
  if (host == "localhost") return true;
  error_code ec;
  const auto address = asio::ip::make_address(host, ec);
  return !ec && address.is_loopback();
}

size_t ConnectionsForDescriptors(uint64_t descriptor_limit, int workers) {
  // Each worker may hold a chunk file and its directory; the database,
  // its log, the listener and standard streams need a few more.
  const uint64_t reserved = 2 * static_cast<uint64_t>(std::max(1, workers)) + 32;
  return static_cast<size_t>(descriptor_limit > reserved + 8 ? descriptor_limit - reserved : 8);
}

int PasswordWorkers(int configured, unsigned cores) {
  if (configured > 0) return configured;
  return std::max(1, static_cast<int>(cores) - 1);
}

Result<std::unique_ptr<Server>> Server::Start(Service& service, const ServerOptions& given) {
  ServerOptions options = given;
  options.password_workers = PasswordWorkers(options.password_workers, std::thread::hardware_concurrency());
  if (options.max_connections == 0) {
    rlimit limit{};
    const uint64_t descriptors = ::getrlimit(RLIMIT_NOFILE, &limit) == 0 ? limit.rlim_cur : 1024;
    options.max_connections = ConnectionsForDescriptors(descriptors, options.workers);
  }
  auto impl = std::make_unique<Impl>(service, options);
  if (!options.tls_cert.empty()) {
    impl->tls.emplace(asio::ssl::context::tls_server);
    error_code ec;
    impl->tls->set_options(asio::ssl::context::no_sslv2 | asio::ssl::context::no_sslv3 |
                           asio::ssl::context::no_tlsv1 | asio::ssl::context::no_tlsv1_1);
    impl->tls->use_certificate_chain_file(options.tls_cert, ec);
    if (!ec) impl->tls->use_private_key_file(options.tls_key, asio::ssl::context::pem, ec);
    if (ec) return Fail("cannot load the TLS certificate or key: " + ec.message());
  }
  error_code ec;
  const std::string host = options.host == "localhost" ? "127.0.0.1" : options.host;
  const auto address = asio::ip::make_address(host, ec);
  if (ec) return Fail("invalid listen address: " + options.host);
  const tcp::endpoint endpoint(address, options.port);
  impl->acceptor.open(endpoint.protocol(), ec);
  if (!ec) impl->acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) impl->acceptor.bind(endpoint, ec);
  if (!ec) impl->acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return Fail("cannot listen on " + options.host + ": " + ec.message());
  impl->host_text = address.is_v6() ? "[" + address.to_string() + "]" : address.to_string();
  asio::post(impl->strand, [i = impl.get()] { i->Accept(); });
  return std::unique_ptr<Server>(new Server(std::move(impl)));
}

std::string Server::Url() const {
  return std::string(impl_->tls ? "https://" : "http://") + impl_->host_text + ":" +
         std::to_string(impl_->acceptor.local_endpoint().port());
}

size_t Server::OpenConnections() const { return impl_->serving.table.Size(); }

void Server::Run() {
  impl_->signals.async_wait([this](error_code ec, int) {
    if (!ec) impl_->StopOnStrand();
  });
  const int threads = std::max(1, impl_->serving.options.threads);
  std::vector<std::thread> pool;
  for (int i = 1; i < threads; ++i) pool.emplace_back([this] { impl_->io.run(); });
  impl_->io.run();
  for (auto& t : pool) t.join();
  impl_->serving.JoinWorkers();
}

void Server::Stop() {
  asio::post(impl_->strand, [this] { impl_->StopOnStrand(); });
}

}  // namespace qb::cloud
