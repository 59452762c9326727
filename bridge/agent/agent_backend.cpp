#include "bridge/agent/agent_backend.h"

#include "agent/records.h"
#include "base/sha256.h"
#include "base/json/reader.h"
#include "base/secret.h"
#include "base/json/writer.h"
#include "bridge/agent/messages.h"
#include "core/crypto/crypto.h"
#include "sync/session.h"

namespace qb::bridge {
namespace {

// The text of a setting ("" when absent or not a text).
std::string Setting(const json::Object& config, const std::string& key) {
  auto it = config.find(key);
  return it != config.end() && it->second.is_string() ? it->second.as_string() : std::string();
}

}  // namespace

Result<std::string> AgentBackend::Identity() {
  // Read in place: only the few settings the binding needs leave the vault.
  bool ready = false;
  std::string endpoint;
  std::string account;
  WipedString token;
  const Status read = vault_.Read([&](const core::State& state) {
    const json::Object& config = state.config_map();
    ready = sync::CloudReady(config);
    if (!ready) return;
    endpoint = Setting(config, "endpoint");
    account = Setting(config, "accountId");
    token = WipedString(Setting(config, "token"));
  });
  if (!read) return Fail(agent_codes::kLibraryUnavailable);
  if (!ready) return Fail(agent_codes::kSignInRequired);
  ASSIGN_OR_RETURN(const core::Envelope envelope, vault_.Envelope());
  // Reserved at once, so the token is never left behind in a freed buffer.
  std::string binding;
  binding.reserve(endpoint.size() + account.size() + envelope.vault_id.size() + token.get().size() + 3);
  binding += endpoint;
  binding.push_back('\0');
  binding += account;
  binding.push_back('\0');
  binding += envelope.vault_id;
  binding.push_back('\0');
  binding += token.get();
  std::string hash = qb::Sha256Hex(binding);
  Wipe(binding);
  return hash;
}

Result<agent::State> AgentBackend::Load() {
  // The stored value goes through its JSON text, so that whatever shape it
  // was stored in is read exactly as the service reads its own state.
  std::optional<Result<std::string>> text;
  RETURN_IF_ERROR(vault_.Read([&text](const core::State& state) {
    auto it = state.config_map().find(kAgentStateKey);
    if (it != state.config_map().end()) text = json::Marshal(it->second);
  }));
  if (!text) return agent::State{};
  if (!*text) return std::unexpected(text->error());
  ASSIGN_OR_RETURN(const json::Value value, json::Parse(**text));
  return agent::StateFromJSON(value);
}

Status AgentBackend::Save(const agent::State& state) {
  if (!vault_.UpdateConfig(json::Object{{kAgentStateKey, agent::ToJson(state)}})) {
    return Fail(agent_codes::kCheckpointFailed);
  }
  return {};
}

}  // namespace qb::bridge
