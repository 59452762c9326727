#pragma once

#include <memory>
#include <string>
#include <vector>

#include "cloud/testing/cloud_process.h"

namespace qb::cloud::testing {

// The directory of PostgreSQL's server programs (initdb, pg_ctl,
// postgres, pgbench), or empty when the server is not installed.
std::string PostgresBinDir();

// A private PostgreSQL server: a new cluster in a temporary directory,
// listening only on a Unix socket in that directory, stopped and removed at
// the end. Run by the unprivileged "postgres" user when the test runs as
// root (the server refuses to run as root).
// Thread contract: owned by one test thread.
class PgCluster {
 public:
  // Creates and starts the cluster; null (with the reason in `error`) when
  // that fails. A `durable` cluster flushes its commits (benchmarks); tests
  // spare the disk.
  static std::unique_ptr<PgCluster> Start(std::string* error = nullptr, bool durable = false);
  ~PgCluster();
  PgCluster(const PgCluster&) = delete;
  PgCluster& operator=(const PgCluster&) = delete;

  // A new empty database; its connection URI.
  std::string CreateDatabase();
  // The URI of an existing database.
  std::string Url(const std::string& database) const;
  // Stops the server ("fast": sessions are ended) and starts it again.
  bool Stop();
  bool Restart();
  // Runs one of the server's programs (pgbench, psql) as the cluster's
  // user with `args`; its exit status. Output goes to `output` when given.
  int RunTool(const std::string& program, const std::vector<std::string>& args, std::string* output = nullptr) const;
  const std::string& socket_dir() const { return socket_dir_; }

 private:
  PgCluster() = default;
  bool StartServer();

  TempDir dir_;
  std::string socket_dir_;
  std::string data_dir_;
  bool durable_ = false;
  bool running_ = false;
  int databases_ = 0;
};

}  // namespace qb::cloud::testing
