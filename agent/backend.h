#pragma once

#include <string>

#include "agent/records.h"
#include "agent/tools.h"
#include "base/context.h"
#include "base/error.h"
#include "base/json/value.h"

namespace qb::agent {

// What the authorization service decides over: the library's tools, the
// current identity binding and the service's persistent state.
// Thread contract: used by one service, whose caller serialises all calls.
class Backend {
 public:
  virtual ~Backend() = default;

  // Runs one library tool (an entry of kTools).
  [[nodiscard]] virtual Result<json::Value> Execute(const Context& ctx, const Tool& tool,
                                                    const json::Value& args) = 0;
  // The identity binding of the current cloud session.
  [[nodiscard]] virtual Result<std::string> Identity() = 0;
  [[nodiscard]] virtual Result<State> Load() = 0;
  [[nodiscard]] virtual Status Save(const State& state) = 0;
};

}  // namespace qb::agent
