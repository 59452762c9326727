#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "agent/service.h"
#include "agent/socket/caller.h"
#include "base/context.h"
#include "base/error.h"
#include "base/json/value.h"
#include "bridge/outcome.h"
#include "bridge/agent/agent_backend.h"
#include "bridge/request.h"
#include "core/vault/vault.h"
#include "sync/engine.h"

namespace qb::bridge {

// The largest request line, line feed included.
inline constexpr size_t kMaxRequestSize = 37748736;

// The process-wide owner of the vault, the sync engine and the session
// lock; answers request lines and the agent socket's calls.
// Thread contract: safe for concurrent use. mu_ serialises every request,
// every agent call and Close; it is always taken before the engine's and
// the vault's locks.
class Client : public agent::socket::Caller {
 public:
  // Never fails: a start-up failure is kept and answers every request.
  static std::unique_ptr<Client> NewClient(const std::string& directory);
  ~Client();

  // The response line (without line feed) for one request line.
  std::string Invoke(std::string_view input);
  // Locks the vault and releases the session lock; idempotent.
  void Close();

  // One agent tool call from the socket, run by the authorization service
  // under mu_ (waiting for a running request to finish).
  [[nodiscard]] Result<json::Value> AgentCall(const Context& ctx, std::string_view credential,
                                              std::string_view name, std::string_view tool,
                                              const json::Value& args) override;

 private:
  Client() = default;
  [[nodiscard]] Status start(const std::string& directory);
  // Gates the action on the cloud account, then runs its handler.
  Outcome dispatch(const Context& ctx, const Request& request);
  // Wakes the background loop soon; never blocks (a pending wake-up absorbs it).
  void kick();
  // True when the vault is unlocked with a ready cloud account.
  bool cloudReady() const;
  // The host's agent actions (every action beginning with "agent").
  Outcome agentControl(const Context& ctx, const Request& request);
  // The authorization service, made on first use; callers hold mu_.
  agent::Service& agentService();

  Context ctx_ = Context::Background().WithCancel();  // lifetime; cancelled by Close
  std::mutex mu_;
  std::unique_ptr<core::Vault> vault_;   // guarded by mu_; null when start-up failed early
  std::unique_ptr<sync::Engine> engine_;  // guarded by mu_
  int lock_fd_ = -1;                      // guarded by mu_; the held session lock
  std::optional<Error> init_err_;         // constant after NewClient
  bool closed_ = false;                   // guarded by mu_
  bool require_account_ = true;           // guarded by mu_; never cleared
  std::unique_ptr<AgentBackend> agent_backend_;  // guarded by mu_; made with the service
  std::optional<agent::Service> agent_service_;  // guarded by mu_
};

}  // namespace qb::bridge
