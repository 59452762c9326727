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
  auto snapshot = vault_.Snapshot();
  if (!snapshot) return Fail(agent_codes::kLibraryUnavailable);
  const json::Object& config = snapshot->config_map();
  if (!sync::CloudReady(config)) return Fail(agent_codes::kSignInRequired);
  ASSIGN_OR_RETURN(const core::Envelope envelope, vault_.Envelope());
  const std::string endpoint = Setting(config, "endpoint");
  const std::string account = Setting(config, "accountId");
  WipedString token(Setting(config, "token"));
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
  ASSIGN_OR_RETURN(const core::State snapshot, vault_.Snapshot());
  auto it = snapshot.config_map().find(kAgentStateKey);
  if (it == snapshot.config_map().end()) return agent::State{};
  // The stored value goes through its JSON text, so that whatever shape it
  // was stored in is read exactly as the service reads its own state.
  ASSIGN_OR_RETURN(const std::string text, json::Marshal(it->second));
  ASSIGN_OR_RETURN(const json::Value value, json::Parse(text));
  return agent::StateFromJSON(value);
}

Status AgentBackend::Save(const agent::State& state) {
  if (!vault_.UpdateConfig(json::Object{{kAgentStateKey, agent::ToJSON(state)}})) {
    return Fail(agent_codes::kCheckpointFailed);
  }
  return {};
}

}  // namespace qb::bridge
