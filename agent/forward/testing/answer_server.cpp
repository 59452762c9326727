/*
 * Runs a blocking HTTP/1.1 server on a Unix socket with Boost.Beast, on a thread the constructor
 * starts. Serve accepts one connection at a time, and HandleConnection reads one request, records
 * it under mu_ and writes the current answer. The destructor sets stopping_, wakes a hanging
 * connection and the blocked accept, joins the thread and removes the socket file.
 */
#include "agent/forward/testing/answer_server.h"

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include <unistd.h>

namespace qb::agent::forward::testing {

namespace http = boost::beast::http;
using Local = boost::asio::local::stream_protocol;

AnswerServer::AnswerServer(std::string path)
    : path_(std::move(path)), acceptor_(io_, Local::endpoint(path_)), thread_([this] { Serve(); }) {}

AnswerServer::~AnswerServer() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    stopping_ = true;
  }
  // Releases a connection held by a hanging answer; without this, join would never return.
  stopped_cv_.notify_all();
  // A connection of our own wakes the blocking accept.
  boost::system::error_code ignored;
  Local::socket waker(io_);
  waker.connect(Local::endpoint(path_), ignored);
  thread_.join();
  ::unlink(path_.c_str());
}

void AnswerServer::SetAnswer(Answer answer) {
  std::lock_guard<std::mutex> lock(mu_);
  answer_ = std::move(answer);
}

std::vector<AnswerServer::Request> AnswerServer::requests() const {
  std::lock_guard<std::mutex> lock(mu_);
  return requests_;
}

size_t AnswerServer::connections() const {
  std::lock_guard<std::mutex> lock(mu_);
  return connections_;
}

void AnswerServer::Serve() {
  while (true) {
    Local::socket socket(io_);
    boost::system::error_code error;
    acceptor_.accept(socket, error);
    {
      std::lock_guard<std::mutex> lock(mu_);
      // Checked after accept, so the waker's connection ends the loop instead of being served.
      if (stopping_) return;
      ++connections_;
    }
    if (!error) HandleConnection(socket);
  }
}

void AnswerServer::HandleConnection(Local::socket& socket) {
  boost::beast::flat_buffer buffer;
  http::request<http::string_body> request;
  boost::system::error_code error;
  http::read(socket, buffer, request, error);
  if (error) return;
  Answer answer;
  {
    std::unique_lock<std::mutex> lock(mu_);
    requests_.push_back({std::string(request.method_string()), std::string(request.target()),
                         std::string(request[http::field::authorization]),
                         std::string(request[http::field::content_type]), request.body(), request.keep_alive()});
    answer = answer_;
    if (answer.hang) {
      // Holding back the answer until destruction makes the client give up with no status line.
      stopped_cv_.wait(lock, [this] { return stopping_; });
      return;
    }
  }
  // 11 is Beast's encoding of HTTP/1.1.
  http::response<http::string_body> response{static_cast<http::status>(answer.status), 11};
  response.set(http::field::content_type, answer.content_type);
  response.set(http::field::cache_control, "no-store");
  response.body() = answer.body;
  response.prepare_payload();
  response.keep_alive(false);
  http::write(socket, response, error);
  socket.shutdown(Local::socket::shutdown_both, error);
}

}  // namespace qb::agent::forward::testing
