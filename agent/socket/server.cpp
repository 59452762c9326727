/*
 * Serves a Unix-domain socket with one accepting thread, which runs `accept_io_`, and one detached
 * thread per accepted connection, which runs `Connection::Serve`. The accepting thread owns the
 * acceptor, the back-off timer and `back_off_`. Every other thread reaches shared state only under
 * `mu_`: the `connections_` map, `closed_`, and the `ended_` signal that a connection thread
 * raises as it leaves. Close shuts things down in order: it stops the connections, cancels `ctx_`,
 * closes the acceptor on its own thread and joins it, waits for `connections_` to empty, and then
 * removes the socket file if it is still the one Listen made.
 */
#include "agent/socket/server.h"

#include <sys/stat.h>

#include <boost/asio/post.hpp>

#include "agent/socket/connection.h"
#include "agent/socket/socket_path.h"
#include "base/files.h"

namespace qb::agent::socket {

namespace asio = boost::asio;
using stream_protocol = asio::local::stream_protocol;
using error_code = boost::system::error_code;

namespace {
// With nothing to free, the pause doubles from here on each retry (10, 20, 40, … 640 ms) and is
// then held at 1000 ms.
constexpr std::chrono::milliseconds kFirstBackOff{10};
constexpr std::chrono::milliseconds kLongestBackOff{1000};
}  // namespace

LocalServer::LocalServer(std::string path, Caller& caller, Deadlines deadlines)
    : path_(std::move(path)), caller_(caller), deadlines_(deadlines), acceptor_(accept_io_) {}

Result<std::unique_ptr<LocalServer>> LocalServer::Listen(const std::string& path, Caller& caller,
                                                         Deadlines deadlines) {
  // Nothing is bound until the path is checked and any stale socket is gone.
  RETURN_IF_ERROR(PrepareSocketPath(path, deadlines.probe));
  std::unique_ptr<LocalServer> server(new LocalServer(path, caller, deadlines));
  error_code ec;
  const stream_protocol::endpoint endpoint(path);
  server->acceptor_.open(endpoint.protocol(), ec);
  if (!ec) server->acceptor_.bind(endpoint, ec);
  if (!ec) server->acceptor_.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return Fail(SystemError(ec.value(), path));
  // From here on the file is ours: every failure removes it again.
  if (::chmod(path.c_str(), 0600) != 0) {
    const int err = errno;
    server->acceptor_.close(ec);
    (void)RemoveFile(path);
    return Fail(SystemError(err, path));
  }
  auto info = LinkStat(path);
  if (!info) {
    server->acceptor_.close(ec);
    return Fail(info.error());
  }
  // Recorded so Close can tell this file apart from any later one at the same path.
  server->info_ = *info;
  // The first accept is queued before the thread starts, so `run()` has work and does not return
  // at once.
  server->AcceptNext();
  // A raw pointer is enough because the destructor calls Close, which joins this thread before any
  // member is destroyed.
  server->accept_thread_ = std::thread([s = server.get()] { s->accept_io_.run(); });
  return server;
}

LocalServer::~LocalServer() { (void)Close(); }

void LocalServer::AcceptNext() {
  // The connection exists before the accept, so the accepted socket is made on the connection's
  // own io context.
  auto connection = std::make_shared<Connection>(caller_, deadlines_, ctx_);
  acceptor_.async_accept(connection->io(), [this, connection](error_code ec, stream_protocol::socket socket) {
    // After Close has closed the acceptor, the pending accept completes here with an error, and
    // returning ends the accept loop.
    if (!acceptor_.is_open()) return;
    // Out of descriptors: there is no immediate re-accept, because BackOff schedules the next one.
    if (ec == asio::error::no_descriptors || ec.value() == ENFILE) return BackOff();
    back_off_ = kFirstBackOff;
    // Any other accept error drops only that attempt; accepting goes on.
    if (!ec) StartConnection(connection, std::move(socket));
    AcceptNext();
  });
}

void LocalServer::BackOff() {
  bool freed = false;
  {
    MutexLock lock(mu_);
    freed = MakeRoom();
  }
  // If a connection was stopped, the retry comes after 10 ms. Otherwise it waits the current
  // `back_off_`, which then doubles.
  back_off_timer_.expires_after(freed ? kFirstBackOff : back_off_);
  if (!freed) back_off_ = std::min(back_off_ * 2, kLongestBackOff);
  back_off_timer_.async_wait([this](error_code ec) {
    if (!ec && acceptor_.is_open()) AcceptNext();
  });
}

bool LocalServer::MakeRoom() {
  std::shared_ptr<Connection> longest;
  std::chrono::steady_clock::time_point since;
  for (auto& [id, connection] : connections_) {
    const auto waiting = connection->WaitingSince();
    // Connections without a `WaitingSince` are busy with a request and are never chosen.
    if (waiting && (!longest || *waiting < since)) {
      longest = connection;
      since = *waiting;
    }
  }
  if (!longest) return false;
  // The stopped connection stays in `connections_` until its own thread erases it.
  longest->Stop();
  return true;
}

void LocalServer::StartConnection(std::shared_ptr<Connection> connection, stream_protocol::socket socket) {
  MutexLock lock(mu_);
  // A connection accepted while Close runs is dropped here, and its socket closes when the
  // handler's copy goes away.
  if (closed_) return;
  // Connections being stopped still count until their threads end; each
  // is stopped once, so they cannot pile up beyond the ones made room for.
  if (connections_.size() >= kMaxConnections && !MakeRoom()) return;
  const uint64_t id = next_id_++;
  connections_.emplace(id, connection);
  // Detached: Close waits for `connections_` to empty instead of joining.
  std::thread([this, id, connection = std::move(connection), socket = std::move(socket)]() mutable {
    connection->Serve(std::move(socket));
    connection.reset();
    MutexLock done(mu_);
    connections_.erase(id);
    // Wakes Close, which is waiting for `connections_` to empty.
    ended_.NotifyAll();
  }).detach();
}

Status LocalServer::Close() {
  // Held for the whole call, so a concurrent second Close waits and then returns the stored
  // result.
  MutexLock serial(close_mu_);
  if (close_result_) return *close_result_;
  {
    MutexLock lock(mu_);
    closed_ = true;
    for (auto& [id, connection] : connections_) connection->Stop();
  }
  ctx_.Cancel();
  error_code closed;
  if (accept_thread_.joinable()) {
    // The acceptor and timer are touched only on the accepting thread. Once both are closed,
    // `run()` runs out of work and the join returns, and that join is also why capturing `closed`
    // by reference stays valid.
    asio::post(accept_io_, [this, &closed] {
      acceptor_.close(closed);
      back_off_timer_.cancel();
    });
    accept_thread_.join();
  }
  {
    MutexLock lock(mu_);
    while (!connections_.empty()) ended_.Wait(mu_);
  }
  // Only the very file Listen made: another core may have put its own
  // socket at the path since.
  if (auto now = LinkStat(path_); now && SameFile(*now, info_)) (void)RemoveFile(path_);
  // Only an error from closing the acceptor makes the result a failure.
  close_result_ = closed ? Status(Fail(SystemError(closed.value()))) : Status();
  return *close_result_;
}

}  // namespace qb::agent::socket
