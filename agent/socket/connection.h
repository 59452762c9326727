#pragma once

#include <atomic>
#include <memory>
#include <optional>

#include <boost/asio/io_context.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/beast/core/basic_stream.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>

#include "agent/socket/caller.h"
#include "agent/socket/handler.h"
#include "agent/socket/limits.h"
#include "base/context.h"
#include "base/secret.h"

namespace qb::agent::socket {

// Holds raw request bytes, the credential among them; zeroed when freed.
using RequestBuffer = boost::beast::basic_flat_buffer<ZeroingAllocator<char>>;

// Overwrites every byte of the buffer's storage that has been read already
// (and any spare room), keeping the unread bytes of a next request.
void WipeReadBytes(RequestBuffer& buffer);

// One accepted connection, served on its own thread with its own I/O
// context, so that a slow or silent client holds up nobody else. Requests
// are read with bounded head and body within the read deadline, answered
// within the write deadline, and a kept-alive connection waits at most the
// idle time for its next request.
// Thread contract: Serve runs on the connection's thread; Stop may be
// called from any thread and closes the connection at its next step.
class Connection : public std::enable_shared_from_this<Connection> {
 public:
  using Stream = boost::beast::basic_stream<boost::asio::local::stream_protocol>;

  Connection(Caller& caller, const Deadlines& deadlines, Context ctx)
      : caller_(caller), deadlines_(deadlines), ctx_(std::move(ctx)) {}

  // The context the listener accepts this connection's socket into.
  boost::asio::io_context& io() { return io_; }
  // Serves the socket until the client leaves, a deadline passes or Stop.
  void Serve(boost::asio::local::stream_protocol::socket socket);
  void Stop();
  // While it waits for a request (and was not stopped), since when: the
  // server closes the connection that waited longest to make room.
  std::optional<std::chrono::steady_clock::time_point> WaitingSince() const;

 private:
  void WaitForRequest(bool first);
  void ReadHead();
  void OnHead(const boost::system::error_code& ec);
  void OnBody(const boost::system::error_code& ec);
  void answer(Reply reply, bool keep_alive);
  // Drops the answered request's head and overwrites the bytes it was read
  // from, keeping any bytes of a next request.
  void ForgetRequest();
  void close();

  // Constant after construction.
  Caller& caller_;
  const Deadlines deadlines_;
  const Context ctx_;  // cancelled when the server closes
  std::atomic<bool> stopped_{false};
  std::atomic<bool> waiting_{true};
  std::atomic<std::chrono::steady_clock::time_point> waiting_since_{std::chrono::steady_clock::now()};
  // Used only on the connection's thread (through io_).
  boost::asio::io_context io_;
  std::optional<Stream> stream_;
  RequestBuffer buffer_{kMaxBufferedBytes};
  std::optional<RequestParser> parser_;
  std::optional<http::response<http::string_body>> response_;
};

}  // namespace qb::agent::socket
