/*
 * Converts an operation to and from its JSON record, and seals or opens it as a packet's cipher
 * text. Sealing writes the kind and clip into a wiped buffer and seals that under a fresh random
 * item key. It then seals the item key under the vault key and marshals both boxes into one
 * object. Opening reverses these steps: it checks the size cap, parses the boxes, unwraps the item
 * key with the vault key, opens the payload with it and parses the plain text into an Operation.
 * Both directions build the same item and item-key contexts from the vault id and packet id.
 */
#include "core/model/operation.h"

#include "base/json/decode.h"
#include "base/json/reader.h"
#include "base/json/writer.h"
#include "base/secret.h"
#include "core/crypto/crypto.h"
#include "core/crypto/seal_contexts.h"
#include "core/model/messages.h"

namespace qb::core {
json::Value Operation::ToJson() const { return json::RecordBuilder().Add("kind", kind).Add("clip", clip).Build(); }

Result<Operation> Operation::FromJson(const json::Value& v) {
  ASSIGN_OR_RETURN(json::Fields f, json::Fields::Of(v));
  Operation op;
  RETURN_IF_ERROR(f.Get("kind", op.kind));
  // A null clip is treated like an absent one and keeps the empty-object default; any other
  // non-object clip is refused.
  if (const json::Value* clip = f.Raw("clip"); clip != nullptr && !clip->is_null()) {
    if (!clip->is_object()) return Fail(json::WrongType(*clip, "clip", "object"));
    op.clip = *clip;
  }
  return op;
}

Result<std::string> SealOperation(std::string_view kind, const json::Value& clip, const PacketBinding& binding) {
  WipedString plain;
  json::RecordWriter w(plain.get());
  RETURN_IF_ERROR(w.Field("kind", json::Value(kind)));
  RETURN_IF_ERROR(w.Field("clip", clip));
  w.Close();

  ASSIGN_OR_RETURN(const ItemKey item_key, ItemKey::Random());
  ASSIGN_OR_RETURN(Box payload, Seal(plain.get(), item_key, ItemContext(binding.vault_id, binding.packet_id)));
  ASSIGN_OR_RETURN(Box wrapped, SealKey(item_key, binding.vault_key, ItemKeyContext(binding.vault_id, binding.packet_id)));

  json::Object boxes;
  boxes.emplace("payload", payload.ToJson());
  boxes.emplace("wrapped", wrapped.ToJson());
  return json::Marshal(json::Value(std::move(boxes)));
}

Result<Operation> OpenOperation(std::string_view cipher, const PacketBinding& binding) {
  // The cap is checked before parsing, so oversized input is refused without being parsed.
  if (cipher.size() > kMaxOpenedOperation) return Fail(operation_message::kTooLarge);
  ASSIGN_OR_RETURN(json::Value boxes, json::Parse(cipher, json::ReadMode::kFirstValue));
  ASSIGN_OR_RETURN(json::Fields f, json::Fields::Of(boxes));
  const json::Value* wrapped_json = f.Raw("wrapped");
  const json::Value* payload_json = f.Raw("payload");
  ASSIGN_OR_RETURN(Box wrapped, Box::FromJson(wrapped_json != nullptr ? *wrapped_json : json::Value()));
  ASSIGN_OR_RETURN(Box payload, Box::FromJson(payload_json != nullptr ? *payload_json : json::Value()));

  ASSIGN_OR_RETURN(SecretBytes item_raw,
                   Open(wrapped, binding.vault_key, ItemKeyContext(binding.vault_id, binding.packet_id)));
  ASSIGN_OR_RETURN(const ItemKey item_key, ItemKey::FromBytes(std::move(item_raw)));
  ASSIGN_OR_RETURN(SecretBytes plain, Open(payload, item_key, ItemContext(binding.vault_id, binding.packet_id)));
  const std::string_view text(reinterpret_cast<const char*>(plain.data()), plain.size());
  ASSIGN_OR_RETURN(json::Value op, json::Parse(text, json::ReadMode::kFirstValue));
  return Operation::FromJson(op);
}

}  // namespace qb::core
