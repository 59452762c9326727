/*
 * Runs a blocking HTTP/1.1 server for tests. An accept thread started by the constructor takes
 * each connection, registers its socket and starts a worker thread. The worker reads requests,
 * records them, looks up the canned answer and writes it, looping while the client keeps the
 * connection alive. One mutex guards the answers, recorded requests, sockets, workers, connection
 * count and stopping flag. Only the destructor stops the server: it sets the flag, shuts the
 * sockets down, wakes waiting workers, unblocks the accept and joins the accept thread before the
 * workers.
 */
#include "sync/testing/scripted_server.h"

#include <algorithm>
#include <cctype>

#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

namespace qb::sync::testing {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;

namespace {

// Large enough for every signed body and every chunk the client sends.
constexpr uint64_t kMaxRequestBody = 64 * 1024 * 1024;

// Header names are lower-cased so that a lookup by lower-case name matches whatever case the
// client sent.
std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// Cuts the target at the first '?': "/v1/items?since=3" gives "/v1/items", and a target without a
// query comes back whole.
std::string PathOf(const std::string& target) { return target.substr(0, target.find('?')); }

}  // namespace

std::string RecordedRequest::Header(const std::string& lower_name) const {
  auto it = headers.find(lower_name);
  return it == headers.end() ? std::string() : it->second;
}

// Port 0 lets the system pick a free port, which is read back from the bound endpoint; the
// acceptor already listens here, so clients can connect as soon as the constructor returns.
ScriptedServer::ScriptedServer() : acceptor_(io_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
  port_ = acceptor_.local_endpoint().port();
  acceptor_thread_ = std::thread([this] { AcceptLoop(); });
}

ScriptedServer::~ScriptedServer() {
  std::vector<std::thread> workers;
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
    boost::system::error_code ignored;
    // Shutting the sockets down makes workers that are blocked in a read or write return with an
    // error.
    for (auto& socket : sockets_) socket->shutdown(tcp::socket::shutdown_both, ignored);
  }
  stopping_cv_.notify_all();
  boost::system::error_code ignored;
  // Closing the acceptor from here would race with the blocked accept; a
  // connection to ourselves wakes it instead.
  tcp::socket wake(io_);
  // The accept loop takes this connection, sees stopping_ and returns without serving it.
  wake.connect(acceptor_.local_endpoint(), ignored);
  acceptor_thread_.join();
  {
    std::lock_guard lock(mu_);
    // The worker list is taken only after the accept thread has joined, so no worker can be added
    // afterwards.
    workers.swap(workers_);
  }
  // Workers are joined outside the lock because they take mu_ to record requests and look up
  // answers.
  for (std::thread& t : workers) t.join();
}

std::string ScriptedServer::endpoint() const { return "http://127.0.0.1:" + std::to_string(port_); }

void ScriptedServer::Answer(const std::string& method, const std::string& path, CannedAnswer answer) {
  std::lock_guard lock(mu_);
  answers_[{method, path}] = std::move(answer);
}

std::vector<RecordedRequest> ScriptedServer::Requests() const {
  std::lock_guard lock(mu_);
  return requests_;
}

int ScriptedServer::Connections() const {
  std::lock_guard lock(mu_);
  return connections_;
}

void ScriptedServer::AcceptLoop() {
  for (;;) {
    auto socket = std::make_shared<tcp::socket>(io_);
    boost::system::error_code ec;
    // The accept blocks without the lock; mu_ is taken only once a connection or an error arrives.
    acceptor_.accept(*socket, ec);
    std::lock_guard lock(mu_);
    // This is checked before `ec`, so the destructor's wake-up connection is never served.
    if (stopping_) return;
    if (ec) continue;
    ++connections_;
    sockets_.push_back(socket);
    workers_.emplace_back([this, socket] { serve(socket); });
  }
}

CannedAnswer ScriptedServer::AnswerFor(const std::string& method, const std::string& target) const {
  std::lock_guard lock(mu_);
  auto it = answers_.find({method, target});
  // The exact target is tried first, then the path alone: for "GET /a?x=1", an answer set for
  // "/a?x=1" wins over one set for "/a".
  if (it == answers_.end()) it = answers_.find({method, PathOf(target)});
  if (it != answers_.end()) return it->second;
  CannedAnswer missing;
  missing.status = 404;
  missing.body = R"({"error":"not_found"})";
  return missing;
}

bool ScriptedServer::WaitUnlessStopping(std::chrono::milliseconds duration) {
  std::unique_lock lock(mu_);
  // The predicate covers spurious wake-ups and a stop that happened before the wait began.
  stopping_cv_.wait_for(lock, duration, [this] { return stopping_; });
  return !stopping_;
}

namespace {

// Ends the connection when its worker returns, whatever the reason, so
// that a client never waits on a connection nobody serves.
struct ShutdownOnExit {
  tcp::socket& socket;
  ~ShutdownOnExit() {
    boost::system::error_code ignored;
    socket.shutdown(tcp::socket::shutdown_both, ignored);
  }
};

}  // namespace

void ScriptedServer::serve(std::shared_ptr<tcp::socket> socket) {
  ShutdownOnExit shutdown{*socket};
  // The buffer lives across loop iterations because, on a kept-alive connection, bytes read past
  // one request belong to the next.
  boost::beast::flat_buffer buffer;
  for (;;) {
    http::request_parser<http::string_body> parser;
    parser.body_limit(kMaxRequestBody);
    boost::system::error_code ec;
    http::read(*socket, buffer, parser, ec);
    // A read error, including the client closing or the destructor's shutdown, ends this worker.
    if (ec) return;
    const http::request<http::string_body>& req = parser.get();
    RecordedRequest recorded{std::string(req.method_string()), std::string(req.target()), {}, req.body()};
    for (const auto& field : req) recorded.headers[Lower(std::string(field.name_string()))] = std::string(field.value());
    {
      std::lock_guard lock(mu_);
      // The request is recorded before it is answered, so requests that are never answered or are
      // dropped still appear in Requests().
      requests_.push_back(recorded);
    }
    const CannedAnswer canned = AnswerFor(recorded.method, recorded.target);
    if (canned.never_answer) {
      WaitUnlessStopping(std::chrono::hours(1));
      return;
    }
    // A false result means the server is stopping; the worker leaves without writing.
    if (canned.delay.count() > 0 && !WaitUnlessStopping(canned.delay)) return;

    http::response<http::string_body> res{static_cast<http::status>(canned.status), req.version()};
    for (const auto& [name, value] : canned.headers) res.set(name, value);
    res.body() = canned.body;
    res.keep_alive(req.keep_alive());
    res.prepare_payload();
    // The header announces the full Content-Length but only half the body follows (5 bytes of a
    // 10-byte body), so the client sees a truncated response.
    if (canned.drop_half_way) {
      http::response_serializer<http::string_body> serializer(res);
      http::write_header(*socket, serializer, ec);
      asio::write(*socket, asio::buffer(canned.body.data(), canned.body.size() / 2), ec);
      return;
    }
    http::write(*socket, res, ec);
    if (ec || !req.keep_alive()) return;
  }
}

}  // namespace qb::sync::testing
