// Arbitrary bytes sealed with the vault's own keys, so that they get past
// decryption: an even first byte makes the rest the sealed state of the
// vault file (unlocking must fail cleanly or open a vault that saves and
// reopens to the same state); an odd one makes it the sealed payload of an
// outbox packet, read back through DecodeOperation.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include "base/json/decode.h"
#include "base/json/reader.h"
#include "base/json/writer.h"
#include "core/crypto/crypto.h"
#include "core/operations/operations.h"
#include "core/vault/envelope.h"
#include "core/vault/vault.h"
#include "fuzz/testing/state_text.h"

namespace {

using qb::fuzzing::StateText;

using qb::core::Box;

// One vault per process, with the keys a fuzz input is sealed under. The
// vault made first stays unlocked in memory to decode packets, whatever
// the state inputs then write to its file.
struct Keys {
  std::unique_ptr<qb::core::Vault> live;
  std::string dir;
  std::string recovery;
  std::string vault_id;
  qb::core::VaultKey vault_key;
  qb::core::LocalKey local_key;
  qb::json::Value envelope;
  qb::json::Value local_wrap;
};

const Keys& Vault() {
  static const Keys keys = [] {
    char pattern[] = "/tmp/qb-fuzz-sealed-XXXXXX";
    Keys made;
    made.dir = ::mkdtemp(pattern);
    made.live = qb::core::Vault::NewVault(made.dir);
    made.recovery = made.live->Create("fuzzing passphrase, long enough").value();
    made.vault_id = made.live->Envelope()->vault_id;
    made.vault_key = made.live->Credentials()->key;
    std::ifstream in(made.dir + "/vault.json", std::ios::binary);
    const std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    qb::json::Value stored = qb::json::Parse(file).value();
    made.envelope = *stored.Find("envelope");
    made.local_wrap = *stored.Find("localKey");
    const Box wrap = Box::FromJson(made.local_wrap).value();
    qb::SecretBytes raw = qb::core::Open(wrap, made.vault_key, qb::core::LocalKeyContext(made.vault_id)).value();
    made.local_key = qb::core::LocalKey::FromBytes(std::move(raw)).value();
    return made;
  }();
  return keys;
}

void FuzzState(const Keys& keys, std::string_view plain) {
  const Box state = qb::core::Seal(plain, keys.local_key, qb::core::LocalStateContext(keys.vault_id)).value();
  std::string file;
  qb::json::RecordWriter w(file);
  if (!w.Field("envelope", keys.envelope) || !w.Field("localKey", keys.local_wrap) ||
      !w.Field("state", state.ToJson())) {
    std::abort();
  }
  w.Close();
  std::ofstream(keys.dir + "/vault.json", std::ios::binary | std::ios::trunc) << file;
  auto vault = qb::core::Vault::NewVault(keys.dir);
  if (!vault->Unlock(keys.recovery, true)) return;
  const std::string opened = StateText(*vault);
  // Whatever opened must save and read back unchanged.
  if (!vault->UpdateConfig({})) return;
  vault->Lock();
  if (!vault->Unlock(keys.recovery, true) || StateText(*vault) != opened) std::abort();
}

void FuzzOperation(const Keys& keys, std::string_view plain) {
  const std::string packet_id = "fuzz-packet";
  const qb::core::ItemKey item_key = qb::core::ItemKey::Random().value();
  const Box payload = qb::core::Seal(plain, item_key, qb::core::ItemContext(keys.vault_id, packet_id)).value();
  const Box wrapped =
      qb::core::SealKey(item_key, keys.vault_key, qb::core::ItemKeyContext(keys.vault_id, packet_id)).value();
  qb::json::Object boxes;
  boxes.emplace("payload", payload.ToJson());
  boxes.emplace("wrapped", wrapped.ToJson());
  qb::core::Packet packet;
  packet.id = packet_id;
  packet.cipher = qb::json::Marshal(qb::json::Value(std::move(boxes))).value();
  auto op = qb::core::DecodeOperation(*keys.live, packet);
  // A decoded operation must carry an object as its record.
  if (op && !op->clip.is_object()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const Keys& keys = Vault();
  const std::string_view plain(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (data[0] % 2 == 0) {
    FuzzState(keys, plain);
  } else {
    FuzzOperation(keys, plain);
  }
  return 0;
}
