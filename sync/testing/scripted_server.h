#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio/ip/tcp.hpp>

namespace qb::sync::testing {

// What the server answers to one method and path.
struct CannedAnswer {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // Waited before answering.
  std::chrono::milliseconds delay{0};
  // The request is read but never answered; the connection stays open
  // until the server stops.
  bool never_answer = false;
  // The head and the first half of the body are sent, then the connection
  // is closed.
  bool drop_half_way = false;
};

// A plain answer with a status and a body.
inline CannedAnswer Reply(int status, std::string body) {
  CannedAnswer a;
  a.status = status;
  a.body = std::move(body);
  return a;
}

// One request as the server received it.
struct RecordedRequest {
  std::string method;
  std::string target;  // as sent: path and query
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;

  // The header's value, or "" when it was not sent.
  std::string Header(const std::string& lower_name) const;
  bool Has(const std::string& lower_name) const { return headers.count(lower_name) != 0; }
};

// A plain-text HTTP/1.1 server on a loopback port for tests: it answers
// from canned answers (per method and whole target, else per method and
// path with the query ignored; 404 with
// {"error":"not_found"} for anything else), keeps connections alive and
// records every request.
// Thread contract: safe for concurrent use; the server runs one thread per
// connection and stops (closing every connection) when destroyed.
class ScriptedServer {
 public:
  ScriptedServer();
  ~ScriptedServer();
  ScriptedServer(const ScriptedServer&) = delete;
  ScriptedServer& operator=(const ScriptedServer&) = delete;

  uint16_t port() const { return port_; }
  // "http://127.0.0.1:" and the port.
  std::string endpoint() const;

  // Sets the answer for a method and path (replacing an earlier one); a
  // path with a query answers only that exact target, before the answer
  // for its path.
  void Answer(const std::string& method, const std::string& path, CannedAnswer answer);
  std::vector<RecordedRequest> Requests() const;
  // Connections accepted so far.
  int Connections() const;

 private:
  void AcceptLoop();
  void serve(std::shared_ptr<boost::asio::ip::tcp::socket> socket);
  CannedAnswer AnswerFor(const std::string& method, const std::string& target) const;
  // Waits for `duration` or until the server stops; false when it stopped.
  bool WaitUnlessStopping(std::chrono::milliseconds duration);

  boost::asio::io_context io_;             // constant after construction
  boost::asio::ip::tcp::acceptor acceptor_;  // used by the accept thread and the destructor
  uint16_t port_ = 0;                       // constant after construction

  mutable std::mutex mu_;
  std::condition_variable stopping_cv_;
  bool stopping_ = false;                                            // guarded by mu_
  std::map<std::pair<std::string, std::string>, CannedAnswer> answers_;  // guarded by mu_
  std::vector<RecordedRequest> requests_;                            // guarded by mu_
  std::vector<std::shared_ptr<boost::asio::ip::tcp::socket>> sockets_;  // guarded by mu_
  std::vector<std::thread> workers_;                                 // guarded by mu_
  int connections_ = 0;                                              // guarded by mu_
  std::thread acceptor_thread_;
};

}  // namespace qb::sync::testing
