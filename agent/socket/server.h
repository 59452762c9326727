#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/local/stream_protocol.hpp>

#include "agent/socket/caller.h"
#include "agent/socket/limits.h"
#include "base/context.h"
#include "base/error.h"
#include "base/mutex.h"

namespace qb::agent::socket {

class Connection;

// The core's HTTP/1.1 server for local agents on a private Unix-domain
// socket: every well-formed POST "/call" goes to the caller; everything else
// is refused as documented in docs/formats.md ("Agent socket").
// Thread contract: Listen starts an accepting thread and one thread per
// connection; Close may be called from any thread (once is enough; later
// calls return the first result) and returns after every thread ended.
class LocalServer {
 public:
  [[nodiscard]] static Result<std::unique_ptr<LocalServer>> Listen(const std::string& path, Caller& caller,
                                                                   Deadlines deadlines = {});
  ~LocalServer();
  LocalServer(const LocalServer&) = delete;
  LocalServer& operator=(const LocalServer&) = delete;

  // Closes the listener and every connection (calls in progress see their
  // context cancelled), then removes the socket file if it is still the one
  // Listen created.
  [[nodiscard]] Status Close() EXCLUDES(close_mu_, mu_);
  const std::string& path() const { return path_; }

 private:
  LocalServer(std::string path, Caller& caller, Deadlines deadlines);
  void AcceptNext();
  // Out of descriptors: frees one by closing the connection that waited
  // longest, then accepts again after a pause that grows while nothing
  // can be freed.
  void BackOff() EXCLUDES(mu_);
  // Makes room for one more connection; false when every place is taken
  // by a connection busy with a request.
  bool MakeRoom() REQUIRES(mu_);
  void StartConnection(std::shared_ptr<Connection> connection,
                       boost::asio::local::stream_protocol::socket socket) EXCLUDES(mu_);

  // Constant after Listen.
  const std::string path_;
  Caller& caller_;
  const Deadlines deadlines_;
  struct stat info_ {};  // the socket file as created
  const Context ctx_ = Context::Background().WithCancel();  // cancelled by Close
  boost::asio::io_context accept_io_;
  boost::asio::local::stream_protocol::acceptor acceptor_;  // used on the accepting thread
  std::thread accept_thread_;
  boost::asio::steady_timer back_off_timer_{accept_io_};  // used on the accepting thread
  std::chrono::milliseconds back_off_{10};                // used on the accepting thread

  Mutex close_mu_;  // held through each Close
  std::optional<Status> close_result_ GUARDED_BY(close_mu_);

  Mutex mu_;
  CondVar ended_;  // a connection's thread ended
  std::map<uint64_t, std::shared_ptr<Connection>> connections_ GUARDED_BY(mu_);  // the open ones
  uint64_t next_id_ GUARDED_BY(mu_) = 0;
  bool closed_ GUARDED_BY(mu_) = false;
};

}  // namespace qb::agent::socket
