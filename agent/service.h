#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "agent/backend.h"
#include "agent/records.h"
#include "agent/tools.h"
#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "base/json/value.h"

namespace qb::agent {

// Decides which agent may call which tool: connections approved by the
// user become grants, writes need write consent and are idempotent per
// request id, deletions wait for the user's confirmation, and every call is
// audited. Grants, receipts and the audit log are persisted by the backend;
// pending connections and deletion requests live in memory only.
// Thread contract: not thread-safe; the caller serialises every call (the
// core holds its client mutex around each one). The backend must outlive
// the service.
class Service {
 public:
  using Clock = std::function<int64_t()>;

  // A service with no pending connections or deletion requests. Every time
  // it reads comes from `now`.
  [[nodiscard]] static Service New(Backend& backend, Clock now = &NowMillis);

  // What the host shows: grants of the current binding (without hash and
  // binding), live pending connections and pending deletion requests, and
  // the audit log. Expired or foreign pending connections and deletion
  // requests are forgotten on the way.
  [[nodiscard]] Result<agent::View> View();

  // The user's approval of pending connection `id`, with or without write
  // consent.
  [[nodiscard]] Status Approve(const Context& ctx, std::string_view id, bool write);

  // Revokes the grants with this id; a pending connection with this id is
  // refused by a revoked grant, so its credential stays refused.
  [[nodiscard]] Status Revoke(std::string_view id);

  // The user's decision on deletion request `id`.
  [[nodiscard]] Status DecideDelete(const Context& ctx, std::string_view id, bool approve);

  // One agent tool call, authorised by the agent's credential. The identity
  // binding is read once for the whole call.
  [[nodiscard]] Result<json::Value> Call(const Context& ctx, std::string_view credential,
                                         std::string_view name, std::string_view tool,
                                         const json::Value& args);

 private:
  struct Authorized {
    State state;
    size_t grant;  // index into state.grants
  };
  // How a write stands against its receipt.
  struct WriteCheck {
    std::string key;                    // "<grant id>:<request id>"
    std::string digest;                 // of the write's tool and arguments
    std::optional<json::Value> replay;  // the first result of a completed write
  };

  Service(Backend& backend, Clock now) : backend_(&backend), now_(std::move(now)) {}

  // The persisted state with the receipts of grants inactive under the
  // current `binding` dropped. Without a binding nobody can tell which
  // grants are active, so every receipt is kept.
  [[nodiscard]] Result<State> state(std::optional<std::string_view> binding);
  // The grant of the current `binding` that authorises this credential, or
  // the refusal (filing a pending connection when the credential is new).
  [[nodiscard]] Result<Authorized> authorize(const Context& ctx, std::string_view binding,
                                             std::string_view credential, std::string_view name);
  // Files a deletion request for the user to confirm.
  [[nodiscard]] Result<json::Value> requestDelete(const Context& ctx, const json::Value& args,
                                                  const Grant& grant);
  [[nodiscard]] Result<json::Value> deletionStatus(const json::Value& args, const Grant& grant);
  // The request id's receipt decides: a replay, a refusal, or room for a
  // new write.
  [[nodiscard]] static Result<WriteCheck> checkWrite(const State& state, const Grant& grant,
                                                     const Tool& tool, const json::Value& args);
  // Runs the tool: "connect" and the deletion tools here, the rest in the
  // backend.
  [[nodiscard]] Result<json::Value> execute(const Context& ctx, const Tool& tool,
                                            const json::Value& args, const Grant& grant);
  // Ends an approved deletion request: re-checks, deletes and audits.
  [[nodiscard]] Status executeDeletion(const Context& ctx, Deletion& request);
  // What must still hold before each deletion step.
  [[nodiscard]] Status checkDeletion(const Context& ctx, const Deletion& request,
                                     const Grant& grant);

  // Constant after construction.
  Backend* backend_;  // not owned
  Clock now_;
  // Changed only by the serialised operations (see the thread contract).
  std::map<std::string, Pending, std::less<>> pending_;     // by id
  std::map<std::string, Deletion, std::less<>> deletions_;  // by id
};

}  // namespace qb::agent
