#include "agent/socket/connection.h"

#include <boost/asio/post.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>

#include "agent/socket/codes.h"

namespace qb::agent::socket {

namespace asio = boost::asio;
namespace beast = boost::beast;
using error_code = boost::system::error_code;

namespace {

// How much of the next request a kept-alive connection waits for.
constexpr size_t kFirstRead = 512;

}  // namespace

void WipeReadBytes(RequestBuffer& buffer) {
  // Asking for all the room beyond the unread bytes moves those to the
  // front, so the room handed back covers every byte already read.
  const auto spare = buffer.prepare(buffer.capacity() - buffer.size());
  sodium_memzero(spare.data(), spare.size());
}

void Connection::Serve(asio::local::stream_protocol::socket socket) {
  stream_.emplace(std::move(socket));
  // A Stop that came before the stream existed found nothing to close.
  if (stopped_) return close();
  WaitForRequest(true);
  io_.run();
  close();
}

void Connection::Stop() {
  stopped_ = true;
  // A weak reference: a connection that already ended must not be kept
  // alive by its own queue.
  asio::post(io_, [weak = weak_from_this()] {
    if (auto self = weak.lock()) self->close();
  });
}

std::optional<std::chrono::steady_clock::time_point> Connection::WaitingSince() const {
  if (stopped_ || !waiting_) return std::nullopt;
  return waiting_since_.load();
}

void Connection::WaitForRequest(bool first) {
  waiting_since_ = std::chrono::steady_clock::now();
  waiting_ = true;
  if (first || buffer_.size() > 0) return ReadHead();
  // Idle until the next request's first bytes arrive; its read deadline
  // starts then.
  stream_->expires_after(deadlines_.idle);
  stream_->async_read_some(buffer_.prepare(kFirstRead), [self = shared_from_this()](error_code ec, size_t n) {
    if (ec) return self->close();
    self->buffer_.commit(n);
    self->ReadHead();
  });
}

void Connection::ReadHead() {
  parser_.emplace();
  parser_->header_limit(static_cast<uint32_t>(kMaxHeaderBytes));
  parser_->body_limit(kMaxBodyBytes);
  stream_->expires_after(deadlines_.read);
  http::async_read_header(*stream_, buffer_, *parser_,
                          [self = shared_from_this()](error_code ec, size_t) { self->OnHead(ec); });
}

void Connection::OnHead(const error_code& ec) {
  waiting_ = false;
  if (ec == http::error::header_limit || ec == http::error::buffer_overflow) {
    return answer(Refusal(431, codes::kHeaderTooLarge), false);
  }
  if (ec == http::error::end_of_stream || ec == beast::error::timeout || ec == asio::error::operation_aborted) {
    return close();
  }
  if (ec) return answer(Refusal(400, codes::kInvalidRequest), false);
  // A refused head is answered without reading its body, so the
  // connection cannot be used again.
  if (auto refusal = CheckHead(parser_->get())) return answer(std::move(*refusal), false);
  // Only a declared length bounds a body before it arrives; the companion
  // always sends one.
  if (parser_->chunked() || parser_->get().count(http::field::transfer_encoding) > 0) {
    return answer(Refusal(400, codes::kInvalidRequest), false);
  }
  http::async_read(*stream_, buffer_, *parser_, [self = shared_from_this()](error_code e, size_t) { self->OnBody(e); });
}

void Connection::OnBody(const error_code& ec) {
  if (ec == http::error::body_limit || ec == http::error::buffer_overflow) {
    return answer(Refusal(400, codes::kInvalidRequest), false);
  }
  if (ec) return close();
  const auto& request = parser_->get();
  answer(AnswerCall(ctx_, caller_, deadlines_.call, request, request.body()), request.keep_alive());
}

void Connection::answer(Reply reply, bool keep_alive) {
  const unsigned version = parser_ && parser_->is_header_done() ? parser_->get().version() : 11;
  ForgetRequest();
  response_.emplace(ToResponse(std::move(reply), version, keep_alive));
  stream_->expires_after(deadlines_.write);
  http::async_write(*stream_, *response_, [self = shared_from_this(), keep_alive](error_code ec, size_t) {
    self->response_.reset();
    if (ec || !keep_alive) return self->close();
    self->WaitForRequest(false);
  });
}

void Connection::ForgetRequest() {
  parser_.reset();
  WipeReadBytes(buffer_);
}

void Connection::close() {
  if (!stream_) return;
  error_code ignored;
  stream_->socket().shutdown(asio::local::stream_protocol::socket::shutdown_both, ignored);
  stream_->close();
}

}  // namespace qb::agent::socket
