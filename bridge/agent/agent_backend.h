#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "agent/backend.h"
#include "core/vault/vault.h"
#include "sync/engine.h"

namespace qb::bridge {

// The authorization service's backend on the client's vault: the identity
// binding of the current cloud session, the service's state kept in the
// vault's settings ("agentLocalState"), and the library tools (which fetch
// attachment content missing on this device through the sync engine).
// Thread contract: used only under the client's mutex; it has no state of
// its own.
class AgentBackend : public agent::Backend {
 public:
  // `changed` runs after every successful change of the library.
  AgentBackend(core::Vault& vault, sync::Engine& engine, std::function<void()> changed)
      : vault_(vault), engine_(engine), changed_(std::move(changed)) {}

  [[nodiscard]] Result<json::Value> Execute(const Context& ctx, const agent::Tool& tool,
                                            const json::Value& args) override;
  [[nodiscard]] Result<std::string> Identity() override;
  [[nodiscard]] Result<agent::State> Load() override;
  [[nodiscard]] Status Save(const agent::State& state) override;

 private:
  [[nodiscard]] Result<json::Value> searchClips(const json::Value& args);
  [[nodiscard]] Result<json::Value> listGroups();
  [[nodiscard]] Result<json::Value> readAttachment(const Context& ctx, const std::string& id,
                                                   const json::Value& args);
  [[nodiscard]] Result<json::Value> createClip(const json::Value& args);
  [[nodiscard]] Result<json::Value> createGroup(const json::Value& args);
  // "move_clip", "delete_clip" and "set_favourite" on a live record.
  [[nodiscard]] Result<json::Value> changeClip(agent::ToolId tool, const std::string& id,
                                               const json::Value& args);

  // Runs `changed_` when `result` is a success.
  Result<json::Value> NoteChange(Result<json::Value> result);

  core::Vault& vault_;     // constant after construction; not owned
  sync::Engine& engine_;  // constant after construction; not owned
  const std::function<void()> changed_;
};

// The settings key the service's state is kept under.
inline constexpr char kAgentStateKey[] = "agentLocalState";

}  // namespace qb::bridge
