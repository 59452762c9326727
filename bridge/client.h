#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "base/json/value.h"
#include "bridge/outcome.h"
#include "bridge/request.h"
#include "core/vault/vault.h"
#include "sync/engine.h"

namespace qb::bridge {

// The largest request line, line feed included.
inline constexpr size_t kMaxRequestSize = 37748736;

// The process-wide owner of the vault, the sync engine and the session
// lock; answers request lines.
// Thread contract: safe for concurrent use. mu_ serialises every request
// and Close; it is always taken before the engine's and the vault's locks.
class Client {
 public:
  // Never fails: a start-up failure is kept and answers every request.
  static std::unique_ptr<Client> NewClient(const std::string& directory);
  ~Client();

  // The response line (without line feed) for one request line.
  std::string Invoke(std::string_view input);
  // Locks the vault and releases the session lock; idempotent.
  void Close();

 private:
  Client() = default;
  [[nodiscard]] Status start(const std::string& directory);
  // Gates the action on the cloud account, then runs its handler.
  Outcome dispatch(const Context& ctx, const Request& request);
  // True when the vault is unlocked with a ready cloud account.
  bool cloudReady() const;

  Context ctx_ = Context::Background().WithCancel();  // lifetime; cancelled by Close
  std::mutex mu_;
  std::unique_ptr<core::Vault> vault_;   // guarded by mu_; null when start-up failed early
  std::unique_ptr<sync::Engine> engine_;  // guarded by mu_
  int lock_fd_ = -1;                      // guarded by mu_; the held session lock
  std::optional<Error> init_err_;         // constant after NewClient
  bool closed_ = false;                   // guarded by mu_
  bool require_account_ = true;           // guarded by mu_; never cleared
};

}  // namespace qb::bridge
