#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/mutex.h"
#include "cloud/pg_connection.h"

namespace qb::cloud {

// A fixed number of connections to one database, opened on first use and
// opened again when the server dropped them (a restart): a caller waits
// while all are lent out.
// Thread contract: safe for concurrent use.
class PgPool {
 public:
  // A connection lent to one caller, returned to the pool at its end.
  class Lease {
   public:
    Lease(PgPool& pool, std::unique_ptr<PgConnection> conn) : pool_(&pool), conn_(std::move(conn)) {}
    Lease(Lease&& other) noexcept : pool_(other.pool_), conn_(std::move(other.conn_)) { other.pool_ = nullptr; }
    Lease& operator=(Lease&&) = delete;
    ~Lease();
    PgConnection& operator*() const { return *conn_; }
    PgConnection* operator->() const { return conn_.get(); }
    // Replaces the connection with a new one (after the server went away).
    [[nodiscard]] Status Reconnect();

   private:
    PgPool* pool_;
    std::unique_ptr<PgConnection> conn_;
  };

  PgPool(std::string url, int size) : url_(std::move(url)), free_slots_(size), size_(size) {}

  [[nodiscard]] Result<Lease> Acquire() EXCLUDES(mu_);

  // How many connections are lent out now, and the pool's size.
  int InUse() EXCLUDES(mu_);
  int size() const { return size_; }

 private:
  void Return(std::unique_ptr<PgConnection> conn) EXCLUDES(mu_);

  const std::string url_;
  Mutex mu_;
  CondVar returned_;
  std::vector<std::unique_ptr<PgConnection>> idle_ GUARDED_BY(mu_);
  int free_slots_ GUARDED_BY(mu_);  // idle connections plus ones not opened yet
  const int size_;
};

}  // namespace qb::cloud
