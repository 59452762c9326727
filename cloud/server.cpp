#include "cloud/server.h"

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include <cctype>
#include <optional>
#include <thread>
#include <vector>

#include "cloud/messages.h"

namespace qb::cloud {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

HttpRequest ToRequest(const http::request<http::string_body>& in) {
  HttpRequest r;
  r.method = std::string(in.method_string());
  r.target = std::string(in.target());
  for (const auto& field : in) {
    std::string name(field.name_string());
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    r.headers.emplace(std::move(name), std::string(field.value()));
  }
  r.body = in.body();
  return r;
}

http::response<http::string_body> ToResponse(HttpResponse answer, unsigned version, bool keep_alive) {
  http::response<http::string_body> out{static_cast<http::status>(answer.status), version};
  out.set(http::field::content_type, answer.content_type);
  out.set(http::field::cache_control, "no-store");
  for (const auto& [name, value] : answer.headers) out.set(name, value);
  out.keep_alive(keep_alive);
  out.body() = std::move(answer.body);
  out.prepare_payload();
  return out;
}

// One connection: reads a request with bounded header and body, answers
// it, and goes on while the client keeps the connection alive.
template <typename Stream>
class Connection : public std::enable_shared_from_this<Connection<Stream>> {
 public:
  Connection(Stream stream, Service& service, const ClientAddresses& clients)
      : stream_(std::move(stream)), service_(service), clients_(clients) {}

  void Start() {
    if constexpr (std::is_same_v<Stream, beast::ssl_stream<beast::tcp_stream>>) {
      beast::get_lowest_layer(stream_).expires_after(std::chrono::seconds(kReadTimeoutSeconds));
      stream_.async_handshake(asio::ssl::stream_base::server,
                              [self = this->shared_from_this()](beast::error_code ec) {
                                if (!ec) self->ReadHeader();
                              });
    } else {
      ReadHeader();
    }
  }

 private:
  void ReadHeader() {
    parser_.emplace();
    parser_->header_limit(kMaxHeaderBytes);
    parser_->body_limit(kMaxJsonBody);
    beast::get_lowest_layer(stream_).expires_after(std::chrono::seconds(kReadTimeoutSeconds));
    http::async_read_header(stream_, buffer_, *parser_,
                            [self = this->shared_from_this()](beast::error_code ec, size_t) {
                              self->OnHeader(ec);
                            });
  }

  void OnHeader(beast::error_code ec) {
    if (ec) return Fail(ec);
    const auto& header = parser_->get();
    const bool chunk_upload = header.method() == http::verb::put && header.target().starts_with("/assets/");
    parser_->body_limit(chunk_upload ? kMaxChunkBody : kMaxJsonBody);
    http::async_read(stream_, buffer_, *parser_, [self = this->shared_from_this()](beast::error_code e, size_t) {
      self->OnRequest(e);
    });
  }

  void Fail(beast::error_code ec) {
    if (ec == http::error::body_limit || ec == http::error::header_limit) {
      return Answer(ErrorAnswer(413, codes::kTooLarge), 11, false);
    }
    if (ec == http::error::end_of_stream || ec == asio::error::operation_aborted || ec == beast::error::timeout) {
      return Close();
    }
    if (ec.category() == http::make_error_code(http::error::bad_method).category()) {
      return Answer(ErrorAnswer(400, codes::kBadRequest), 11, false);
    }
    Close();
  }

  void OnRequest(beast::error_code ec) {
    if (ec) return Fail(ec);
    auto request = parser_->release();
    HttpRequest incoming = ToRequest(request);
    beast::error_code peer_error;
    const tcp::endpoint peer = beast::get_lowest_layer(stream_).socket().remote_endpoint(peer_error);
    if (!peer_error) incoming.client_address = clients_.Of(peer.address().to_string(), incoming.Header("x-forwarded-for"));
    HttpResponse answer = service_.Handle(incoming);
    Answer(std::move(answer), request.version(), request.keep_alive());
  }

  void Answer(HttpResponse answer, unsigned version, bool keep_alive) {
    response_ = ToResponse(std::move(answer), version, keep_alive);
    beast::get_lowest_layer(stream_).expires_after(std::chrono::seconds(kWriteTimeoutSeconds));
    http::async_write(stream_, *response_, [self = this->shared_from_this(), keep_alive](beast::error_code ec, size_t) {
      if (ec || !keep_alive) return self->Close();
      self->ReadHeader();
    });
  }

  void Close() {
    beast::error_code ignored;
    if constexpr (std::is_same_v<Stream, beast::ssl_stream<beast::tcp_stream>>) {
      beast::get_lowest_layer(stream_).expires_after(std::chrono::seconds(5));
      stream_.async_shutdown([self = this->shared_from_this()](beast::error_code) {
        beast::error_code e;
        beast::get_lowest_layer(self->stream_).socket().shutdown(tcp::socket::shutdown_both, e);
      });
    } else {
      stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
    }
  }

  Stream stream_;
  Service& service_;
  const ClientAddresses& clients_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  std::optional<http::response<http::string_body>> response_;
};

}  // namespace

struct Server::Impl {
  Impl(Service& s, const ServerOptions& o)
      : service(s), threads(std::max(1, o.threads)), clients(o.clients), acceptor(io), signals(io, SIGINT, SIGTERM) {}

  void Accept() {
    acceptor.async_accept(asio::make_strand(io), [this](beast::error_code ec, tcp::socket socket) {
      if (ec) {
        if (acceptor.is_open()) Accept();
        return;
      }
      // Answers go out whole at once; waiting to coalesce them with later
      // writes only delays the client.
      beast::error_code ignored;
      socket.set_option(tcp::no_delay(true), ignored);
      beast::tcp_stream stream(std::move(socket));
      if (tls) {
        std::make_shared<Connection<beast::ssl_stream<beast::tcp_stream>>>(
            beast::ssl_stream<beast::tcp_stream>(std::move(stream), *tls), service, clients)
            ->Start();
      } else {
        std::make_shared<Connection<beast::tcp_stream>>(std::move(stream), service, clients)->Start();
      }
      Accept();
    });
  }

  Service& service;
  const int threads;
  const ClientAddresses clients;
  asio::io_context io;
  tcp::acceptor acceptor;
  asio::signal_set signals;
  std::optional<asio::ssl::context> tls;
  std::string host_text;
};

Server::Server(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Server::~Server() = default;

bool IsLoopbackHost(const std::string& host) {
  if (host == "localhost") return true;
  beast::error_code ec;
  const auto address = asio::ip::make_address(host, ec);
  return !ec && address.is_loopback();
}

Result<std::unique_ptr<Server>> Server::Start(Service& service, const ServerOptions& options) {
  auto impl = std::make_unique<Impl>(service, options);
  if (!options.tls_cert.empty()) {
    impl->tls.emplace(asio::ssl::context::tls_server);
    beast::error_code ec;
    impl->tls->set_options(asio::ssl::context::no_sslv2 | asio::ssl::context::no_sslv3 |
                           asio::ssl::context::no_tlsv1 | asio::ssl::context::no_tlsv1_1);
    impl->tls->use_certificate_chain_file(options.tls_cert, ec);
    if (!ec) impl->tls->use_private_key_file(options.tls_key, asio::ssl::context::pem, ec);
    if (ec) return Fail("cannot load the TLS certificate or key: " + ec.message());
  }
  beast::error_code ec;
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
  impl->Accept();
  return std::unique_ptr<Server>(new Server(std::move(impl)));
}

std::string Server::Url() const {
  return std::string(impl_->tls ? "https://" : "http://") + impl_->host_text + ":" +
         std::to_string(impl_->acceptor.local_endpoint().port());
}

void Server::Run() {
  impl_->signals.async_wait([this](beast::error_code ec, int) {
    if (!ec) Stop();
  });
  std::vector<std::thread> pool;
  for (int i = 1; i < impl_->threads; ++i) pool.emplace_back([this] { impl_->io.run(); });
  impl_->io.run();
  for (auto& t : pool) t.join();
}

void Server::Stop() {
  asio::post(impl_->io, [this] {
    beast::error_code ignored;
    impl_->acceptor.close(ignored);
    impl_->signals.cancel(ignored);
    impl_->io.stop();
  });
}

}  // namespace qb::cloud
