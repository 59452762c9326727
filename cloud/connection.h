#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/thread_pool.hpp>

#include "cloud/connection_table.h"
#include "cloud/request_budget.h"
#include "cloud/server.h"
#include "cloud/service.h"

namespace qb::cloud {

// What every connection of one server shares.
// Thread contract: the members are safe for concurrent use.
struct Serving {
  Serving(Service& s, const ServerOptions& o);

  Service& service;
  const ServerOptions options;
  RequestBudget budget;
  ConnectionTable table;
  // Handlers run here, apart from the network threads: a request waiting
  // for its commit group holds a worker, never a network thread.
  boost::asio::thread_pool workers;
  // Sign-ins that hash or verify a password run here instead: fewer
  // threads than cores, and a request waiting for one holds no worker.
  boost::asio::thread_pool password_workers;

  // Waits for the handlers still queued or running on both pools.
  void JoinWorkers();
};

// Serves an accepted socket (whose executor is a strand of its own) until
// the client leaves, a limit ends it, or the server closes. `tls` is null
// for plain HTTP.
void ServeConnection(Serving& serving, boost::asio::ip::tcp::socket socket, boost::asio::ssl::context* tls);

}  // namespace qb::cloud
