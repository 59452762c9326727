// Packets made by local changes, and reading them back.
#include "core/model/outbox.h"

#include "base/json/loose.h"
#include "core/crypto/crypto.h"
#include "core/model/clip_record.h"
#include "core/model/messages.h"
#include "core/model/steps.h"

namespace qb::core {

const Error& ErrSyncLimit() {
  static const Error error = Error::Shared(operation_message::kSyncLimit);
  return error;
}

Status record(State& state, const PacketKeys& keys, std::string_view kind, const json::Value& clip) {
  ASSIGN_OR_RETURN(std::string packet_id, newID());
  ASSIGN_OR_RETURN(std::string cipher, SealOperation(kind, clip, PacketBinding{keys.vault_key, keys.vault_id, packet_id}));
  if (cipher.size() > kMaxSealedOperation) return Fail(ErrSyncLimit());
  Packet packet;
  packet.id = std::move(packet_id);
  packet.device_id = state.device_id;
  packet.epoch = keys.epoch;
  packet.sequence = state.sequence() + 1;
  packet.cipher = std::move(cipher);
  state.AppendPacket(std::move(packet));
  state.set_sequence(state.sequence() + 1);
  activity(state, kind, state.device_id);
  return {};
}

Result<Operation> decodeOperation(const PacketKeys& keys, const Packet& packet) {
  return OpenOperation(packet.cipher, PacketBinding{keys.vault_key, keys.vault_id, packet.id});
}

Status store(State& state, const PacketKeys& keys, std::string_view kind, const json::Value& clip) {
  // The stored record is what a re-read copy holds (invalid UTF-8 replaced,
  // numbers as text), so this device keeps exactly what the others receive.
  ASSIGN_OR_RETURN(json::Value stored, clone(clip));
  RETURN_IF_ERROR(record(state, keys, kind, stored));
  const std::string id = str(stored.Find(field::kID));
  return state.PutClip(id, stored);
}

}  // namespace qb::core
