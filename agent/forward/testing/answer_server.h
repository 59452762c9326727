#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/local/stream_protocol.hpp>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qb::agent::forward::testing {

// An HTTP/1.1 server on a Unix socket that stands in for the core's agent
// socket: it records each request and gives every one the same answer.
// Thread contract: safe for concurrent use; serves on its own thread.
class AnswerServer {
 public:
  struct Answer {
    unsigned status = 200;
    std::string body = "{\"result\":null}\n";
    std::string content_type = "application/json";
    bool hang = false;  // read the request, never answer
  };
  struct Request {
    std::string method;
    std::string target;
    std::string authorization;
    std::string content_type;
    std::string body;
    bool keep_alive = true;
  };

  explicit AnswerServer(std::string path);
  ~AnswerServer();
  AnswerServer(const AnswerServer&) = delete;
  AnswerServer& operator=(const AnswerServer&) = delete;

  void SetAnswer(Answer answer);
  std::vector<Request> requests() const;
  size_t connections() const;

 private:
  void Serve();
  void HandleConnection(boost::asio::local::stream_protocol::socket& socket);

  const std::string path_;
  boost::asio::io_context io_;
  boost::asio::local::stream_protocol::acceptor acceptor_;
  mutable std::mutex mu_;
  std::condition_variable stopped_cv_;
  Answer answer_;                  // guarded by mu_
  std::vector<Request> requests_;  // guarded by mu_
  size_t connections_ = 0;         // guarded by mu_
  bool stopping_ = false;          // guarded by mu_
  std::thread thread_;
};

}  // namespace qb::agent::forward::testing
