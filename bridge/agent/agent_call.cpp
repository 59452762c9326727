// The agent socket's calls into the authorization service.
#include "bridge/agent/agent_view.h"
#include "bridge/agent/messages.h"
#include "bridge/client.h"

namespace qb::bridge {

Result<json::Value> Client::AgentCall(const Context& ctx, std::string_view credential, std::string_view name,
                                      std::string_view tool, const json::Value& args) {
  try {
    MutexLock lock(mu_);
    if (closed_ || init_err_ || !vault_) return Fail(agent_codes::kLibraryUnavailable);
    auto result = agent_service_->Call(ctx, credential, name, tool, args);
    if (!result) return Fail(agentSafeError(result.error()));
    return result;
  } catch (...) {
    // A fault of one call never ends the connection's thread.
    return Fail(agent_codes::kLocalFailure);
  }
}

}  // namespace qb::bridge
