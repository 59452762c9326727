#pragma once

#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "base/json/value.h"

namespace qb::agent::socket {

// What the socket hands each well-formed call to; it decides everything
// about permissions.
// Thread contract: called concurrently from every connection's thread; the
// implementation serialises what needs it.
class Caller {
 public:
  virtual ~Caller() = default;
  [[nodiscard]] virtual Result<json::Value> AgentCall(const Context& ctx, std::string_view credential,
                                                      std::string_view name, std::string_view tool,
                                                      const json::Value& args) = 0;
};

}  // namespace qb::agent::socket
