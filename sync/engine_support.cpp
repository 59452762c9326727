#include "sync/engine_support.h"

#include <curl/curl.h>

#include <memory>

#include "base/json/reader.h"
#include "base/json/writer.h"
#include "base/json/loose.h"
#include "sync/messages.h"
#include "sync/statements.h"

namespace qb::sync {

json::Object SessionKeys(const LoginState& login, std::string_view endpoint, std::string_view email) {
  return json::Object{{"endpoint", std::string(endpoint)},
                      {"email", std::string(email)},
                      {"accountId", login.account_id},
                      {"token", login.token},
                      {"sessionExpires", login.expires},
                      {"proofVersion", login.proof_version}};
}

Result<core::Envelope> DecodeCloudEnvelope(const CloudVault& remote) {
  auto parsed = json::Parse(remote.envelope);
  if (!parsed) return Fail(kCloudEnvelopeDamaged);
  auto env = core::Envelope::FromJson(*parsed);
  if (!env) return Fail(kCloudEnvelopeDamaged);
  return std::move(*env);
}

bool EnvelopeMatches(const core::Envelope& env, const CloudVault& remote) {
  return env.vault_id == remote.id && env.root_public == remote.root_key;
}

Result<std::string> EnvelopeText(const core::Envelope& env) { return json::Marshal(env.ToJson()); }

Result<json::Value> VaultBody(std::string_view kind, std::string_view account, const core::Envelope& env,
                              std::string_view envelope_text, std::string_view challenge,
                              const core::RootSecret& root_secret) {
  ASSIGN_OR_RETURN(std::string proof,
                   sign(root_secret, json::Array{std::string(kind), std::string(account), env.vault_id,
                                                 env.root_public, std::string(envelope_text),
                                                 std::string(challenge)}));
  return json::Value(json::Object{{"vaultId", env.vault_id},
                                  {"rootKey", env.root_public},
                                  {"envelope", std::string(envelope_text)},
                                  {"proof", std::move(proof)}});
}

json::Array OperationStatement(std::string_view account, std::string_view vault, const core::Packet& p) {
  json::Array ids;
  ids.reserve(p.asset_ids.size());
  for (const std::string& id : p.asset_ids) ids.emplace_back(id);
  return json::Array{"operation", std::string(account), std::string(vault), p.id, p.device_id, p.epoch,
                     p.sequence, p.cipher, json::Value(std::move(ids))};
}

std::vector<std::string> PartIds(const json::Value& clip) {
  std::vector<std::string> ids;
  for (const json::Value& part : qb::objects(clip.Find("parts"))) ids.push_back(qb::str(part.Find("id")));
  return ids;
}

std::string FillTemplate(std::string_view text, int64_t count, std::string_view wrapped) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 1 < text.size() && (text[i + 1] == 'd' || text[i + 1] == 'w')) {
      out += text[i + 1] == 'd' ? std::to_string(count) : std::string(wrapped);
      ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::string QueryEscape(std::string_view value) {
  std::unique_ptr<char, decltype(&curl_free)> escaped(
      curl_easy_escape(nullptr, value.data(), static_cast<int>(value.size())), curl_free);
  return escaped ? std::string(escaped.get()) : std::string();
}

}  // namespace qb::sync
