#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "agent/socket/caller.h"

namespace qb::agent::socket::testing {

// One call as the caller received it.
struct ReceivedCall {
  std::string credential;
  std::string name;
  std::string tool;
  json::Value args;
};

// Answers every call with `result`, or fails with `error` when it is not
// empty, and records what it received.
// Thread contract: safe for concurrent use.
class FakeCaller : public Caller {
 public:
  json::Value result = json::Object{{"ok", true}};
  std::string error;

  Result<json::Value> AgentCall(const Context&, std::string_view credential, std::string_view name,
                                std::string_view tool, const json::Value& args) override {
    std::lock_guard lock(mu_);
    calls_.push_back({std::string(credential), std::string(name), std::string(tool), args});
    if (!error.empty()) return Fail(error);
    return result;
  }
  std::vector<ReceivedCall> Calls() const {
    std::lock_guard lock(mu_);
    return calls_;
  }

 private:
  mutable std::mutex mu_;
  std::vector<ReceivedCall> calls_;  // guarded by mu_
};

}  // namespace qb::agent::socket::testing
