// The agent panel: the authorization service's view and the user's
// decisions on connections and deletion requests. Like every agent call,
// each needs the identity binding of a signed-in library first.
#include "agent/records.h"
#include "bridge/agent/messages.h"
#include "bridge/handlers/handlers.h"

namespace qb::bridge::handlers {
namespace {

// The outcome of `decide` once the library has an identity binding, else
// the binding's refusal.
template <typename Decide>
Outcome WithIdentity(Session& session, Decide&& decide) {
  if (auto identity = session.agent_backend.Identity(); !identity) return Outcome::Failure(identity.error());
  return decide();
}

}  // namespace

Outcome AgentConnections(Session& session, const Context&, const Request&) {
  return WithIdentity(session, [&] {
    auto view = session.agents.View();
    if (!view) return Outcome::Failure(view.error());
    return Outcome::Data(agent::ToJson(*view));
  });
}

// "deviceId" names the connection or the deletion request decided on.
Outcome AgentApprove(Session& session, const Context& ctx, const Request& request) {
  return WithIdentity(session, [&] {
    return Outcome::From(session.agents.Approve(ctx, request.Text("deviceId"), request.Bool("confirm")));
  });
}

Outcome AgentRevoke(Session& session, const Context&, const Request& request) {
  return WithIdentity(session, [&] { return Outcome::From(session.agents.Revoke(request.Text("deviceId"))); });
}

Outcome AgentDecideDelete(Session& session, const Context& ctx, const Request& request) {
  return WithIdentity(session, [&] {
    return Outcome::From(session.agents.DecideDelete(ctx, request.Text("deviceId"), request.Bool("confirm")));
  });
}

Outcome UnknownAgentAction(Session& session, const Context&, const Request&) {
  return WithIdentity(session, [] { return Outcome::Failure(Error::Msg(agent_codes::kUnknownControl)); });
}

}  // namespace qb::bridge::handlers
