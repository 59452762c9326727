#include "sync/engine.h"

namespace qb::sync {

std::string Engine::Status() const {
  std::lock_guard<std::mutex> lock(status_mu_);
  return status_;
}

int64_t Engine::LastSuccess() const {
  std::lock_guard<std::mutex> lock(status_mu_);
  return last_success_;
}

json::Value Engine::PendingPairing() const { return json::Value(); }

}  // namespace qb::sync
