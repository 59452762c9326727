#pragma once

#include <chrono>
#include <string_view>

#include "base/context.h"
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
};

using Handler = Outcome (*)(Session& session, const Context& ctx, const Request& request);

// One action of the request protocol.
struct Action {
  std::string_view name;
  bool before_account;  // served before the cloud account is ready
  Handler handler;      // null: known to the host, not served by this engine
  bool wakes = false;   // a success wakes the background loop to upload the change
};

// The action of this name; nullptr for a name the protocol does not know.
const Action* FindAction(std::string_view name);

}  // namespace qb::bridge
