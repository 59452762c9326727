#pragma once

#include <chrono>
#include <string_view>

#include "agent/service.h"
#include "base/context.h"
#include "bridge/agent/agent_backend.h"
#include "bridge/outcome.h"
#include "bridge/request.h"
#include "core/vault/vault.h"
#include "sync/engine.h"

namespace qb::bridge {

// Network deadlines of single actions, shorter than the request's own.
struct ActionDeadlines {
  // "imageThumbnail"'s download: a thumbnail that takes longer is not worth
  // holding the host's request for.
  std::chrono::milliseconds thumbnail_download{8000};
};

// What a handler works on; the client holds its mutex for the whole call.
struct Session {
  core::Vault& vault;
  sync::Engine& engine;
  const ActionDeadlines& deadlines;
  AgentBackend& agent_backend;  // the identity binding agents are granted under
  agent::Service& agents;       // the authorization service of agent calls
};

using Handler = Outcome (*)(Session& session, const Context& ctx, const Request& request);

// One action of the request protocol.
struct Action {
  std::string_view name;
  bool before_account;  // served before the cloud account is ready
  Handler handler;
  bool wakes = false;   // a success wakes the background loop to upload the change
};

// The action of this name; nullptr for a name the protocol does not know.
// Names beginning with "agent" belong to the agent panel: one it does not
// know is its handler's refusal.
const Action* FindAction(std::string_view name);

}  // namespace qb::bridge
