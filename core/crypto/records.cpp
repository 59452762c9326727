/*
 * Converts the sealed crypto records to and from JSON objects. Each ToJson writes the fields under
 * fixed camel-case names. Each FromJson wraps the value in json::Fields, reads every named field
 * into a default-built struct, and returns the first error any read gives. Secrets keeps its key
 * texts in wiping SecretString locals and turns them into typed role keys only through their
 * checked parses.
 */
#include "core/crypto/records.h"

#include "base/json/decode.h"
#include "base/secret.h"

namespace qb::core {

// Copies the box and hands the copy to the rvalue overload, so both overloads write the same two
// fields.
json::Value Box::ToJson() const& { return Box(*this).ToJson(); }

json::Value Box::ToJson() && {
  // The box's strings are moved out, so a box serialised this way should not be read afterwards.
  return json::RecordBuilder().Add("nonce", std::move(nonce)).Add("cipher", std::move(cipher)).Build();
}

Result<Box> Box::FromJson(const json::Value& v) {
  ASSIGN_OR_RETURN(json::Fields f, json::Fields::Of(v));
  Box box;
  RETURN_IF_ERROR(f.Get("nonce", box.nonce));
  RETURN_IF_ERROR(f.Get("cipher", box.cipher));
  return box;
}

json::Value Packet::ToJson() const {
  // A packet still in the outbox has an empty signature, so its JSON carries no "signature" key at
  // all.
  return json::RecordBuilder()
      .Add("id", id)
      .Add("deviceId", device_id)
      .Add("epoch", epoch)
      .Add("sequence", sequence)
      .Add("cipher", cipher)
      .Add("assetIds", json::Array(asset_ids.begin(), asset_ids.end()))
      .AddIf(!signature.empty(), "signature", signature)
      .Build();
}

Result<Packet> Packet::FromJson(const json::Value& v) {
  ASSIGN_OR_RETURN(json::Fields f, json::Fields::Of(v));
  Packet p;
  // The field names match those ToJson writes, so a packet read back from its own JSON compares
  // equal to the original.
  RETURN_IF_ERROR(f.Get("id", p.id));
  RETURN_IF_ERROR(f.Get("deviceId", p.device_id));
  RETURN_IF_ERROR(f.Get("epoch", p.epoch));
  RETURN_IF_ERROR(f.Get("sequence", p.sequence));
  RETURN_IF_ERROR(f.Get("cipher", p.cipher));
  RETURN_IF_ERROR(f.Get("assetIds", p.asset_ids));
  RETURN_IF_ERROR(f.Get("signature", p.signature));
  return p;
}

// A default RootSecret is empty, so "rootSecret" appears only on a device that actually holds the
// root secret.
json::Value Secrets::ToJson() const {
  return json::RecordBuilder()
      .Add("key", key.ExportBase64())
      .Add("rootPublic", root_public)
      .AddIf(!root_secret.empty(), "rootSecret", root_secret.ExportBase64())
      .Add("epoch", epoch)
      .Build();
}

Result<Secrets> Secrets::FromJson(const json::Value& v) {
  ASSIGN_OR_RETURN(json::Fields f, json::Fields::Of(v));
  Secrets s;
  // Both key texts land in wiping strings and are parsed only after every plain field has been
  // read.
  SecretString key;
  SecretString root_secret;
  RETURN_IF_ERROR(f.Get("key", key));
  RETURN_IF_ERROR(f.Get("rootPublic", s.root_public));
  RETURN_IF_ERROR(f.Get("rootSecret", root_secret));
  RETURN_IF_ERROR(f.Get("epoch", s.epoch));
  // The vault key text must decode to exactly 32 bytes, or the whole read fails with "invalid key
  // or nonce".
  ASSIGN_OR_RETURN(s.key, VaultKey::FromBase64(key));
  // Only the device that made the vault, and an access bundle, hold it.
  if (!root_secret.empty()) {
    // When present, the root secret must decode to exactly 64 bytes: the seed followed by the
    // public key.
    ASSIGN_OR_RETURN(s.root_secret, RootSecret::FromBase64(root_secret));
  }
  return s;
}

// Both boxes are always written, even when one is still the default empty box.
json::Value Envelope::ToJson() const {
  return json::RecordBuilder()
      .Add("v", v)
      .Add("vaultId", vault_id)
      .Add("salt", salt)
      .Add("ops", ops)
      .Add("memory", memory)
      .Add("rootPublic", root_public)
      .Add("password", password.ToJson())
      .Add("recovery", recovery.ToJson())
      .Build();
}

Result<Envelope> Envelope::FromJson(const json::Value& v) {
  ASSIGN_OR_RETURN(json::Fields f, json::Fields::Of(v));
  Envelope e;
  RETURN_IF_ERROR(f.Get("v", e.v));
  RETURN_IF_ERROR(f.Get("vaultId", e.vault_id));
  RETURN_IF_ERROR(f.Get("salt", e.salt));
  RETURN_IF_ERROR(f.Get("ops", e.ops));
  RETURN_IF_ERROR(f.Get("memory", e.memory));
  RETURN_IF_ERROR(f.Get("rootPublic", e.root_public));
  // A missing box leaves the default one, with empty nonce and cipher. A box that is present but
  // malformed fails the whole envelope.
  if (const json::Value* p = f.Raw("password"); p != nullptr) {
    ASSIGN_OR_RETURN(e.password, Box::FromJson(*p));
  }
  if (const json::Value* r = f.Raw("recovery"); r != nullptr) {
    ASSIGN_OR_RETURN(e.recovery, Box::FromJson(*r));
  }
  return e;
}

}  // namespace qb::core
