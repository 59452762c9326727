/*
 * Lends out at most size connections at once. Acquire waits for a free slot and then reuses an
 * idle connection or opens a new one. Each Lease hands its connection to Return when it is
 * destroyed; Return keeps the connection only if it is still healthy, but frees the slot either
 * way.
 */
#include "cloud/pg_pool.h"

namespace qb::cloud {

PgPool::Lease::~Lease() {
  // A lease that was moved from has no pool and returns nothing.
  if (pool_ != nullptr) pool_->Return(std::move(conn_));
}

Status PgPool::Lease::Reconnect() {
  conn_.reset();
  ASSIGN_OR_RETURN(conn_, PgConnection::Connect(pool_->url_));
  return {};
}

Result<PgPool::Lease> PgPool::Acquire() {
  std::unique_ptr<PgConnection> conn;
  {
    MutexLock lock(mu_);
    while (free_slots_ == 0) returned_.Wait(mu_);
    --free_slots_;
    if (!idle_.empty()) {
      conn = std::move(idle_.back());
      idle_.pop_back();
    }
  }
  // A lease without a connection gives its slot back when it ends.
  Lease lease(*this, std::move(conn));
  if (lease.operator->() == nullptr || lease->Broken()) RETURN_IF_ERROR(lease.Reconnect());
  return lease;
}

void PgPool::Return(std::unique_ptr<PgConnection> conn) {
  MutexLock lock(mu_);
  if (conn != nullptr && !conn->Broken()) idle_.push_back(std::move(conn));
  ++free_slots_;
  returned_.NotifyOne();
}

int PgPool::InUse() {
  MutexLock lock(mu_);
  return size_ - free_slots_;
}

}  // namespace qb::cloud
