/*
 * Seals a pending sign-in for the host to keep, and opens it again. SealPendingSnapshot puts the
 * login record and an optional pairing key, as base64 PKCS #1 DER, into a versioned record. It
 * marshals that record, wipes the strings built on the way and seals the text under the host's
 * device key. OpenPendingSnapshot undoes each step and passes the parsed record to DecodeSnapshot,
 * which checks it and rebuilds the key.
 */
#include "sync/pending_snapshot.h"

#include "base/encoding.h"
#include "base/json/decode.h"
#include "base/json/reader.h"
#include "base/json/writer.h"
#include "base/secret.h"
#include "core/crypto/crypto.h"
#include "sync/messages.h"

namespace qb::sync {
namespace {

constexpr int64_t kSnapshotVersion = 1;

// True only for a non-empty string member, so a number, a null or "" counts as missing.
bool HasText(const json::Value& login, std::string_view key) {
  const json::Value* v = login.Find(key);
  return v != nullptr && v->is_string() && !v->as_string().empty();
}

Result<PendingSnapshot> DecodeSnapshot(const json::Value& parsed) {
  ASSIGN_OR_RETURN(json::Fields fields, json::Fields::Of(parsed));
  int64_t version = 0;
  RETURN_IF_ERROR(fields.Get("version", version));
  PendingSnapshot out;
  RETURN_IF_ERROR(fields.Get("login", out.login));
  // A wrong version, a login that is not an object, or a missing or empty token, accountId or
  // challenge all give the same invalid-session error.
  if (version != kSnapshotVersion || !out.login.is_object() || !HasText(out.login, "token") ||
      !HasText(out.login, "accountId") || !HasText(out.login, "challenge")) {
    return Fail(kInvalidPendingSession);
  }
  std::string private_key;
  RETURN_IF_ERROR(fields.Get("privateKey", private_key));
  // An absent "privateKey" reads as empty, so a snapshot sealed without a key restores with key
  // unset. The text, the decoded bytes and the DER copy are each wiped.
  WipedString private_text(std::move(private_key));
  if (!private_text.get().empty()) {
    ASSIGN_OR_RETURN(std::vector<uint8_t> decoded, Base64Decode(private_text.get()));
    SecretBytes der(decoded.begin(), decoded.end());
    sodium_memzero(decoded.data(), decoded.size());
    ASSIGN_OR_RETURN(out.key, PairingKey::FromPkcs1(der));
  }
  return out;
}

}  // namespace

Result<std::string> SealPendingSnapshot(const json::Value& login, const PairingKey* key,
                                        std::string_view device_key) {
  json::Value stored = login;
  // The copy's "Private" member, if there is one, is set to null so nothing in it is sealed; the
  // key goes only into "privateKey".
  if (json::Value* in_login = stored.Find("Private")) *in_login = json::Value();
  std::string private_key;
  if (key != nullptr) {
    ASSIGN_OR_RETURN(SecretBytes der, key->Pkcs1());
    private_key = Base64Encode(der);
  }
  const bool has_key = !private_key.empty();
  json::Value snapshot = json::RecordBuilder()
                             .Add("version", kSnapshotVersion)
                             .Add("login", std::move(stored))
                             .AddIf(has_key, "privateKey", std::move(private_key))
                             .Build();
  Result<std::string> marshalled = json::Marshal(snapshot);
  // The record's strings are wiped before the marshal result is checked, so a failed marshal still
  // leaves no key text behind.
  json::WipeStrings(snapshot);
  if (!marshalled) return Fail(marshalled.error());
  WipedString plain(std::move(*marshalled));
  ASSIGN_OR_RETURN(const PendingSessionKey key_of_host, PendingSessionKey::FromBase64(device_key));
  ASSIGN_OR_RETURN(core::Box box, core::Seal(plain.get(), key_of_host, core::PendingLoginContext()));
  return json::Marshal(std::move(box).ToJson());
}

Result<PendingSnapshot> OpenPendingSnapshot(std::string_view text, std::string_view device_key) {
  // The length cap is checked before any parsing or decryption.
  if (text.size() > kMaxPendingSessionText) return Fail(kInvalidPendingSession);
  ASSIGN_OR_RETURN(json::Value box_json, json::Parse(text, json::ReadMode::kExact));
  ASSIGN_OR_RETURN(core::Box box, core::Box::FromJson(box_json));
  ASSIGN_OR_RETURN(const PendingSessionKey key, PendingSessionKey::FromBase64(device_key));
  ASSIGN_OR_RETURN(SecretBytes plain, core::Open(box, key, core::PendingLoginContext()));
  ASSIGN_OR_RETURN(json::Value parsed,
                   json::Parse(std::string_view(reinterpret_cast<const char*>(plain.data()), plain.size()),
                               json::ReadMode::kExact));
  Result<PendingSnapshot> out = DecodeSnapshot(parsed);
  json::WipeStrings(parsed);
  return out;
}

}  // namespace qb::sync
