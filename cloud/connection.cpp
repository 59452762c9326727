#include "cloud/connection.h"

#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include <optional>

#include "cloud/messages.h"
#include "cloud/request_head.h"

namespace qb::cloud {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using TlsStream = beast::ssl_stream<beast::tcp_stream>;

Serving::Serving(Service& s, const ServerOptions& o)
    : service(s),
      options(o),
      budget(o.request_memory),
      table(o.max_connections, o.max_connections_per_address),
      workers(static_cast<size_t>(std::max(1, o.workers))),
      password_workers(static_cast<size_t>(std::max(1, o.password_workers))) {}

void Serving::JoinWorkers() {
  workers.join();
  password_workers.join();
}

namespace {

constexpr bool kKeepAlive = true;
constexpr std::chrono::seconds kLingerTime{2};
constexpr size_t kDrainBytes = 4096;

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

// One connection. Every step runs on the socket's strand; only the handler
// runs on a worker, and its answer comes back to the strand.
// A request goes: head within the head deadline (the connection counts as
// waiting, so it may be closed to make room) → the head's checks → the
// request's bytes reserved from the budget → for a large body the caller
// checked against the store → the body within a deadline that its size at
// the minimum rate sets → the handler → the answer.
template <typename Stream>
class Connection : public std::enable_shared_from_this<Connection<Stream>> {
 public:
  Connection(Stream stream, Serving& serving, std::string peer)
      : stream_(std::move(stream)), serving_(serving), peer_(std::move(peer)) {}

  void Start(uint64_t id) {
    id_ = id;
    if (closed_) return;  // closed to make room before it started
    if constexpr (std::is_same_v<Stream, TlsStream>) {
      Lowest().expires_after(serving_.options.head_timeout);
      stream_.async_handshake(asio::ssl::stream_base::server, [self = Self()](beast::error_code ec) {
        if (ec) return self->Shut();
        self->ReadHead();
      });
    } else {
      ReadHead();
    }
  }

  auto Executor() { return Lowest().get_executor(); }

  // Callable from any thread.
  void Close() {
    asio::post(Lowest().get_executor(), [self = Self()] { self->Shut(); });
  }

  ~Connection() { serving_.table.Remove(id_); }

 private:
  std::shared_ptr<Connection> Self() { return this->shared_from_this(); }
  beast::tcp_stream& Lowest() { return beast::get_lowest_layer(stream_); }

  void ReadHead() {
    if (closed_) return;
    if (serving_.table.Closing()) return Shut();
    serving_.table.SetWaiting(id_, true);
    parser_.emplace();
    PrepareParser(*parser_);
    Lowest().expires_after(serving_.options.head_timeout);
    http::async_read_header(stream_, buffer_, *parser_,
                            [self = Self()](beast::error_code ec, size_t) { self->OnHead(ec); });
  }

  void OnHead(beast::error_code ec) {
    if (closed_) return;
    serving_.table.SetWaiting(id_, false);
    if (ec) return Failed(ec);
    head_ = HeadOf(*parser_);
    head_.client_address = serving_.options.clients.Of(peer_, head_.Header("x-forwarded-for"));
    const HeadVerdict verdict = JudgeHead(serving_.service, *parser_, head_);
    if (verdict.refusal) return Answer(*verdict.refusal, !kKeepAlive);
    ticket_ = serving_.budget.Reserve(kMaxHeaderBytes + verdict.body_bytes);
    if (!ticket_) return Answer(ErrorAnswer(503, codes::kBusy), !kKeepAlive);
    body_bytes_ = verdict.body_bytes;
    route_ = verdict.route;
    if (!verdict.check_caller_first) return ReadBody();
    // The store decides whether the large body is worth reading; the
    // lookup runs on a worker, the connection waits without a deadline
    // running out under it.
    Lowest().expires_never();
    asio::post(serving_.workers, [self = Self()] {
      auto refusal = self->serving_.service.CheckCaller(self->head_, self->route_, self->body_bytes_);
      asio::post(self->Lowest().get_executor(), [self, refusal = std::move(refusal)]() mutable {
        if (self->closed_) return;
        if (refusal) return self->Answer(std::move(*refusal), !kKeepAlive);
        self->ReadBody();
      });
    });
  }

  void ReadBody() {
    const auto allowed = serving_.options.head_timeout +
                         std::chrono::seconds(body_bytes_ / std::max<uint64_t>(1, serving_.options.min_body_rate));
    Lowest().expires_after(allowed);
    if (!parser_->is_done() && ExpectsContinue()) {
      // The client waits for this before it sends a large body.
      continue_.emplace(http::status::continue_, parser_->get().version());
      return http::async_write(stream_, *continue_, [self = Self()](beast::error_code ec, size_t) {
        if (ec) return self->Shut();
        self->continue_.reset();
        self->ReadRest();
      });
    }
    ReadRest();
  }

  bool ExpectsContinue() const {
    return beast::iequals(parser_->get()[http::field::expect], "100-continue");
  }

  void ReadRest() {
    http::async_read(stream_, buffer_, *parser_, [self = Self()](beast::error_code ec, size_t) {
      if (self->closed_) return;
      if (ec) return self->Failed(ec);
      self->Dispatch();
    });
  }

  void Dispatch() {
    auto message = parser_->release();
    head_.body = std::move(message.body());
    const bool keep_alive = message.keep_alive();
    Lowest().expires_never();
    asio::thread_pool& pool =
        Service::HashesPassword(route_) ? serving_.password_workers : serving_.workers;
    asio::post(pool, [self = Self(), keep_alive, request = std::move(head_), route = route_,
                                  ticket = std::move(*ticket_)]() mutable {
      HttpResponse answer = self->serving_.service.Handle(request, route);
      // The request's bytes go back to the budget before the answer waits
      // for the network.
      request = HttpRequest();
      { auto released = std::move(ticket); }
      asio::post(self->Lowest().get_executor(), [self, keep_alive, answer = std::move(answer)]() mutable {
        if (self->closed_) return;
        self->Answer(std::move(answer), keep_alive);
      });
    });
    ticket_.reset();
  }

  void Failed(beast::error_code ec) {
    if (ec == http::error::body_limit || ec == http::error::header_limit || ec == http::error::buffer_overflow) {
      return Answer(ErrorAnswer(413, codes::kTooLarge), !kKeepAlive);
    }
    if (ec.category() == http::make_error_code(http::error::bad_method).category() &&
        ec != http::error::end_of_stream && ec != http::error::partial_message) {
      return Answer(ErrorAnswer(400, codes::kBadRequest), !kKeepAlive);
    }
    Shut();
  }

  void Answer(HttpResponse answer, bool keep_alive) {
    ticket_.reset();
    keep_alive = keep_alive && !serving_.table.Closing();
    const unsigned version = parser_ && parser_->is_header_done() ? parser_->get().version() : 11;
    response_.emplace(ToResponse(std::move(answer), version, keep_alive));
    Lowest().expires_after(std::chrono::seconds(kWriteTimeoutSeconds));
    http::async_write(stream_, *response_, [self = Self(), keep_alive](beast::error_code ec, size_t) {
      self->response_.reset();
      if (ec) return self->Shut();
      if (!keep_alive) return self->Linger();
      self->ReadHead();
    });
  }

  // Ends the connection after a last answer. The client may still be
  // sending a body that was refused unread; closing with unread bytes
  // resets the connection, which can destroy the answer before the client
  // reads it. So only the sending side closes, and what still arrives is
  // read and dropped for a moment.
  void Linger() {
    if constexpr (std::is_same_v<Stream, TlsStream>) {
      return Shut();
    } else {
      closed_ = true;
      serving_.table.Remove(id_);
      beast::error_code ignored;
      Lowest().socket().shutdown(tcp::socket::shutdown_send, ignored);
      Lowest().expires_after(kLingerTime);
      drain_ = std::make_unique<char[]>(kDrainBytes);
      Drain();
    }
  }

  void Drain() {
    Lowest().async_read_some(asio::buffer(drain_.get(), kDrainBytes), [self = Self()](beast::error_code ec, size_t) {
      if (ec) return self->Lowest().close();
      self->Drain();
    });
  }

  // Ends the connection; its place in the table is free at once.
  void Shut() {
    if (closed_) return;
    closed_ = true;
    serving_.table.Remove(id_);
    beast::error_code ignored;
    if constexpr (std::is_same_v<Stream, TlsStream>) {
      // A TLS close notification is a courtesy: it gets a few seconds.
      Lowest().expires_after(std::chrono::seconds(5));
      stream_.async_shutdown([self = Self()](beast::error_code) { self->Lowest().close(); });
    } else {
      Lowest().socket().shutdown(tcp::socket::shutdown_both, ignored);
      Lowest().close();
    }
  }

  Stream stream_;
  Serving& serving_;
  const std::string peer_;
  uint64_t id_ = 0;
  bool closed_ = false;
  beast::flat_buffer buffer_{kReadBufferBytes};
  std::optional<RequestParser> parser_;
  HttpRequest head_;
  RouteMatch route_;  // where head_ goes, found when it was read
  uint64_t body_bytes_ = 0;
  std::optional<RequestBudget::Ticket> ticket_;
  std::optional<http::response<http::empty_body>> continue_;
  std::optional<http::response<http::string_body>> response_;
  std::unique_ptr<char[]> drain_;  // while lingering
};

template <typename Stream>
void Serve(Serving& serving, Stream stream, const std::string& peer) {
  auto connection = std::make_shared<Connection<Stream>>(std::move(stream), serving, peer);
  auto close = [weak = std::weak_ptr(connection)] {
    if (auto c = weak.lock()) c->Close();
  };
  auto id = serving.table.Add(peer, serving.options.clients.IsTrustedProxy(peer), std::move(close));
  if (!id) return;  // the stream closes with the connection object
  asio::post(connection->Executor(), [connection, id = *id] { connection->Start(id); });
}

}  // namespace

void ServeConnection(Serving& serving, tcp::socket socket, asio::ssl::context* tls) {
  beast::error_code ec;
  const tcp::endpoint peer = socket.remote_endpoint(ec);
  if (ec) return;
  // Answers go out whole at once; waiting to coalesce them with later
  // writes only delays the client.
  socket.set_option(tcp::no_delay(true), ec);
  const std::string address = NormalAddress(peer.address().to_string());
  beast::tcp_stream stream(std::move(socket));
  if (tls != nullptr) return Serve(serving, TlsStream(std::move(stream), *tls), address);
  Serve(serving, std::move(stream), address);
}

}  // namespace qb::cloud
