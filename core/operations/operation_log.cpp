// The outgoing side of the operation log: packets made by local changes,
// read back, and retired once the cloud service has them.
#include "base/json/loose.h"
#include "core/crypto/crypto.h"
#include "core/model/clip_record.h"
#include "core/model/messages.h"
#include "core/model/steps.h"
#include "core/vault/vault.h"

namespace qb::core {

Status Vault::record(State& state, std::string_view kind, const json::Value& clip) {
  ASSIGN_OR_RETURN(std::string packet_id, newID());
  ASSIGN_OR_RETURN(std::string cipher,
                   sealOperation(kind, clip, PacketBinding{o_.secrets.key, o_.env.vault_id, packet_id}));
  if (cipher.size() > kMaxSealedOperation) return Fail(operation_message::kSyncLimit);
  Packet packet;
  packet.id = std::move(packet_id);
  packet.device_id = state.device_id;
  packet.epoch = o_.secrets.epoch;
  packet.sequence = state.sequence() + 1;
  packet.cipher = std::move(cipher);
  state.AppendPacket(std::move(packet));
  state.set_sequence(state.sequence() + 1);
  activity(state, kind, state.device_id);
  return {};
}

Result<Operation> Vault::decodeOperation(const Packet& packet) const {
  return openOperation(packet.cipher, PacketBinding{o_.secrets.key, o_.env.vault_id, packet.id});
}

Result<Operation> Vault::DecodeOperation(const Packet& packet) const {
  std::lock_guard<std::mutex> lock(mu_);
  RETURN_IF_ERROR(require());
  return decodeOperation(packet);
}

Status Vault::Acknowledge(std::string_view packet_id) {
  return mutate([packet_id](State& state) -> Status {
    state.RemovePackets([packet_id](const Packet& p) { return p.id == packet_id; });
    return {};
  });
}

Status Vault::store(State& state, std::string_view kind, const json::Value& clip) {
  // The stored record is what a re-read copy holds (invalid UTF-8 replaced,
  // numbers as text), so this device keeps exactly what the others receive.
  ASSIGN_OR_RETURN(json::Value stored, clone(clip));
  RETURN_IF_ERROR(record(state, kind, stored));
  const std::string id = str(stored.Find(field::kID));
  state.PutClip(id, std::move(stored));
  return {};
}

}  // namespace qb::core
