#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "agent/service.h"
#include "agent/socket/caller.h"
#include "base/context.h"
#include "base/error.h"
#include "base/json/value.h"
#include "base/mutex.h"
#include "bridge/actions.h"
#include "bridge/agent/agent_backend.h"
#include "bridge/background_loop.h"
#include "bridge/outcome.h"
#include "bridge/request.h"
#include "core/vault/vault.h"
#include "sync/engine.h"

namespace qb::bridge {

// The largest request line, line feed included.
inline constexpr size_t kMaxRequestSize = 37748736;

// The process-wide owner of the vault, the sync engine and the session
// lock; answers request lines and the agent socket's calls.
// Thread contract: safe for concurrent use. mu_ serialises every request,
// every agent call, each background pass and Close; it is always taken
// before the engine's and the vault's locks. The background loop only
// tries mu_, so it never waits behind a request.
class Client : public agent::socket::Caller {
 public:
  // Never fails: a start-up failure is kept and answers every request.
  // The background loop starts last, with `timing`.
  static std::unique_ptr<Client> NewClient(const std::string& directory, const LoopTiming& timing = {},
                                           const ActionDeadlines& deadlines = {});
  ~Client();

  // The response line (without line feed) for one request line.
  std::string Invoke(std::string_view input) EXCLUDES(mu_);
  // Waits for the background loop's current pass, then locks the vault and
  // releases the session lock; idempotent.
  void Close() EXCLUDES(mu_);

  // One agent tool call from the socket, run by the authorization service
  // under mu_ (waiting for a running request to finish).
  [[nodiscard]] Result<json::Value> AgentCall(const Context& ctx, std::string_view credential,
                                              std::string_view name, std::string_view tool,
                                              const json::Value& args) override;

 private:
  Client(const LoopTiming& timing, const ActionDeadlines& deadlines) : timing_(timing), deadlines_(deadlines) {}
  [[nodiscard]] Status start(const std::string& directory) REQUIRES(mu_);
  // One background pass, skipped while mu_ is held or the vault is locked:
  // expiry (with an authorised session), then sync and the device list.
  void BackgroundPass() EXCLUDES(mu_);
  // Gates the action on the cloud account, then runs its handler.
  Outcome dispatch(const Context& ctx, const Request& request) REQUIRES(mu_);
  // Wakes the background loop soon; never blocks (a pending wake-up absorbs it).
  void kick();
  // True when the vault is unlocked with a ready cloud account.
  bool IsCloudReady() const REQUIRES(mu_);

  const LoopTiming timing_;
  const ActionDeadlines deadlines_;
  Context ctx_ = Context::Background().WithCancel();  // lifetime; cancelled by Close
  std::unique_ptr<BackgroundLoop> loop_;  // set once by NewClient; null when start-up failed
  Mutex mu_;
  std::unique_ptr<core::Vault> vault_ GUARDED_BY(mu_);   // null when start-up failed early
  std::unique_ptr<sync::Engine> engine_ GUARDED_BY(mu_);
  int lock_fd_ GUARDED_BY(mu_) = -1;  // the held session lock
  std::optional<Error> init_err_;     // constant after NewClient
  bool closed_ GUARDED_BY(mu_) = false;
  bool require_account_ GUARDED_BY(mu_) = true;  // never cleared
  // Made with the vault, over it and the engine.
  std::unique_ptr<AgentBackend> agent_backend_ GUARDED_BY(mu_);
  std::optional<agent::Service> agent_service_ GUARDED_BY(mu_);
};

}  // namespace qb::bridge
