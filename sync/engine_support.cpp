/*
 * Builds what the engine's sign-in and vault steps store and send: the session fields of a login,
 * the envelope decoded from a cloud vault record and checked against it, and the signed body of a
 * vault upload. PartIds and FillTemplate are the small list and text helpers used by the page
 * checks and the status texts.
 */
#include "sync/engine_support.h"

#include "base/json/reader.h"
#include "base/json/writer.h"
#include "base/json/loose.h"
#include "protocol/statement_signature.h"
#include "sync/messages.h"

namespace qb::sync {

// Endpoint and e-mail come from the caller, not from the login; the other four fields are copied
// from the login as they are.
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
  // A text that is not JSON and JSON that is not an envelope both give the same message; the
  // reader's own error is dropped.
  if (!parsed) return Fail(kCloudEnvelopeDamaged);
  auto env = core::Envelope::FromJson(*parsed);
  if (!env) return Fail(kCloudEnvelopeDamaged);
  return std::move(*env);
}

bool EnvelopeMatches(const core::Envelope& env, const CloudVault& remote) {
  // Both the vault id and the root key must agree; either one differing counts as a mismatch.
  return env.vault_id == remote.id && env.root_public == remote.root_key;
}

Result<std::string> EnvelopeText(const core::Envelope& env) { return json::Marshal(env.ToJson()); }

Result<json::Value> VaultBody(protocol::VaultStatementKind kind, const LoginState& login, const core::Envelope& env,
                              std::string_view envelope_text, const core::RootSecret& root_secret) {
  // The statement covers the account, vault id, root key, envelope text and the login's challenge,
  // and the same `envelope_text` is uploaded below, so the signed text is exactly the sent one. A
  // signing failure returns before any body is built.
  ASSIGN_OR_RETURN(std::string proof,
                   protocol::SignStatement(root_secret, protocol::VaultStatement({.kind = kind,
                                                                                  .account = login.account_id,
                                                                                  .vault = env.vault_id,
                                                                                  .root_key = env.root_public,
                                                                                  .envelope = envelope_text,
                                                                                  .challenge = login.challenge})));
  return protocol::VaultUpload{env.vault_id, env.root_public, std::string(envelope_text), std::move(proof)}.ToJson();
}

std::vector<std::string> PartIds(const json::Value& clip) {
  std::vector<std::string> ids;
  for (const json::Value& part : qb::objects(clip.Find("parts"))) ids.push_back(qb::str(part.Find("id")));
  return ids;
}

std::string FillTemplate(std::string_view text, int64_t count, std::string_view wrapped) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    // Every "%d" and "%w" is replaced, and any other character after '%' is kept. For example,
    // with count 3 and wrapped "x", "%d of %w" gives "3 of x", "%%d" gives "%3", and a trailing
    // '%' is copied as it is.
    if (text[i] == '%' && i + 1 < text.size() && (text[i + 1] == 'd' || text[i + 1] == 'w')) {
      out += text[i + 1] == 'd' ? std::to_string(count) : std::string(wrapped);
      ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

}  // namespace qb::sync
