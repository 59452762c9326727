// The client's two entry points into the authorization service: the agent
// socket's calls and the host's agent actions.
#include "bridge/agent/agent_view.h"
#include "bridge/agent/messages.h"
#include "bridge/client.h"

namespace qb::bridge {

agent::Service& Client::agentService() {
  if (!agent_service_) {
    agent_backend_ = std::make_unique<AgentBackend>(*vault_, *engine_, [this] { kick(); });
    agent_service_.emplace(agent::Service::New(*agent_backend_));
  }
  return *agent_service_;
}

Result<json::Value> Client::AgentCall(const Context& ctx, std::string_view credential, std::string_view name,
                                      std::string_view tool, const json::Value& args) {
  try {
    MutexLock lock(mu_);
    if (closed_ || init_err_ || !vault_) return Fail(agent_codes::kLibraryUnavailable);
    agent::Service& service = agentService();
    AgentBackend& backend = *agent_backend_;
    auto result = [&]() -> Result<json::Value> {
      RETURN_IF_ERROR(backend.Identity());
      return service.Call(ctx, credential, name, tool, args);
    }();
    if (!result) return Fail(agentSafeError(result.error()));
    return result;
  } catch (...) {
    // A fault of one call never ends the connection's thread.
    return Fail(agent_codes::kLocalFailure);
  }
}

Outcome Client::agentControl(const Context& ctx, const Request& request) {
  agent::Service& service = agentService();
  if (auto identity = agent_backend_->Identity(); !identity) return Outcome::Failure(identity.error());
  const std::string& action = request.action();
  if (action == "agentConnections") {
    auto view = service.View();
    if (!view) return Outcome::Failure(view.error());
    return Outcome::Data(agent::ToJson(*view));
  }
  // "deviceId" names the connection or the deletion request decided on.
  const std::string& id = request.Text("deviceId");
  if (action == "agentApprove") return Outcome::From(service.Approve(ctx, id, request.Bool("confirm")));
  if (action == "agentRevoke") return Outcome::From(service.Revoke(id));
  if (action == "agentDecideDelete") return Outcome::From(service.DecideDelete(ctx, id, request.Bool("confirm")));
  return Outcome::Failure(Error::Msg(agent_codes::kUnknownControl));
}

}  // namespace qb::bridge
