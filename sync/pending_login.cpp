/*
 * Turns a pending sign-in into the login record that export seals, and back again. ToJson writes
 * the login answer's keys at the top level beside the record's own capitalised keys, so FromJson
 * reads the answer with LoginState::FromJson on that same object. The pairing key is never
 * written: "Private" is always null, and FromJson leaves key empty for the caller to fill.
 */
#include "sync/pending_login.h"

#include "base/json/decode.h"

namespace qb::sync {
json::Value PendingLogin::ToJson() const {
  return json::RecordBuilder()
      .Add("passwordSetupRequired", login.password_setup_required)
      .Add("verificationToken", login.verification_token)
      .Add("token", login.token)
      .Add("accountId", login.account_id)
      .Add("challenge", login.challenge)
      .Add("expires", login.expires)
      .Add("proofVersion", login.proof_version)
      .Add("Endpoint", endpoint)
      .Add("Email", email)
      .Add("AccountPassword", account_password.get())
      .Add("Remote", remote ? remote->ToJson() : json::Value())
      .Add("Pair", pair.ToJson())
      .Add("Private", json::Value())
      .Build();
}

Result<PendingLogin> PendingLogin::FromJson(const json::Value& v) {
  ASSIGN_OR_RETURN(const json::Fields f, json::Fields::Of(v));
  PendingLogin p;
  ASSIGN_OR_RETURN(p.login, LoginState::FromJson(v));
  RETURN_IF_ERROR(f.Get("Endpoint", p.endpoint));
  RETURN_IF_ERROR(f.Get("Email", p.email));
  RETURN_IF_ERROR(f.Get("AccountPassword", p.account_password.get()));
  // A missing or null "Remote" or "Pair" keeps the default, which is no cloud vault and an empty
  // pairing request.
  if (const json::Value* remote = f.Raw("Remote"); remote != nullptr && !remote->is_null()) {
    ASSIGN_OR_RETURN(p.remote, CloudVault::FromJson(*remote));
  }
  if (const json::Value* pair = f.Raw("Pair"); pair != nullptr && !pair->is_null()) {
    ASSIGN_OR_RETURN(p.pair, PairRequest::FromJson(*pair));
  }
  return p;
}

}  // namespace qb::sync
