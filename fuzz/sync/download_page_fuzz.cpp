// The download path of the sync cycle over arbitrary pages of operation
// rows on a live vault. So that inputs reach the merge and not only the
// refusals, a packet whose "cipher" is an operation as JSON text is sealed
// under the vault key first, and a packet whose "signature" is "sign" is
// signed by the trusted second device. Checked: the saved cursor never
// moves back, a page taken whole leaves it at the last row's cursor, and the
// saved state reopens unchanged.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "base/json/reader.h"
#include "core/model/operation.h"
#include "core/vault/vault.h"
#include "sync/engine_support.h"
#include "sync/operation_page.h"
#include "protocol/statement_signature.h"

namespace {

using qb::core::Vault;

constexpr char kPass[] = "fuzzing passphrase, long enough";
constexpr char kAccount[] = "fuzz-account";

struct Live {
  std::unique_ptr<Vault> vault;
  std::string recovery;
  qb::core::Access access;
  std::string sender_id;
  qb::core::DeviceSigningKey sender_secret;
  qb::sync::TrustedDevices devices;
};

std::string TempDirectory() {
  char pattern[] = "/tmp/qb-fuzz-page-XXXXXX";
  return ::mkdtemp(pattern);
}

// One vault and one second device of it per process: creating them costs
// password derivations.
Live& Shared() {
  static Live live = [] {
    Live made;
    made.vault = Vault::NewVault(TempDirectory());
    made.recovery = made.vault->Create(kPass).value();
    made.access = made.vault->Access(kPass).value();
    auto sender = Vault::NewVault(TempDirectory());
    if (!sender->InstallAccess(made.access, kPass)) std::abort();
    const qb::core::State s = sender->Snapshot().value();
    made.sender_id = s.device_id;
    made.sender_secret = s.device_secret;
    qb::sync::DeviceRecord device;
    device.id = s.device_id;
    device.public_key = s.device_public;
    made.devices.emplace(device.id, device);
    return made;
  }();
  return live;
}

std::string StateText(const Vault& vault) {
  std::string out;
  if (!vault.Snapshot()->AppendJson(out)) std::abort();
  return out;
}

// Names the trusted device for "sender", seals an operation given as JSON
// text and signs packets that ask for it.
void Prepare(Live& live, qb::core::Packet& p) {
  if (p.device_id == "sender") p.device_id = live.sender_id;
  if (p.cipher.starts_with("{")) {
    auto v = qb::json::Parse(p.cipher);
    auto op = v ? qb::core::Operation::FromJson(*v) : std::unexpected(v.error());
    if (op) {
      auto sealed = qb::core::SealOperation(
          op->kind, op->clip, qb::core::PacketBinding{live.access.secrets.key, live.access.envelope.vault_id, p.id});
      if (sealed) p.cipher = std::move(*sealed);
    }
  }
  if (p.signature == "sign") {
    auto signature = qb::protocol::SignStatement(
        live.sender_secret,
        qb::sync::OperationStatement({.account = kAccount, .vault = live.access.envelope.vault_id}, p));
    if (signature) p.signature = std::move(*signature);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto value = qb::json::Parse(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!value) return 0;
  auto page = qb::sync::OperationList::FromJson(*value);
  if (!page) return 0;
  Live& live = Shared();
  for (auto& row : page->operations) Prepare(live, row.packet);

  const int64_t before = live.vault->Snapshot()->cursor();
  int64_t cursor = before;
  const qb::sync::PageContext context{live.devices, kAccount, live.access.envelope.vault_id,
                                      live.access.secrets.epoch};
  const qb::Status applied = qb::sync::ApplyPage(*live.vault, context, *page, cursor);
  const int64_t saved = live.vault->Snapshot()->cursor();
  if (saved < before || (applied && saved != cursor)) std::abort();

  const std::string after = StateText(*live.vault);
  live.vault->Lock();
  if (!live.vault->Unlock(live.recovery, true)) std::abort();
  if (StateText(*live.vault) != after) std::abort();
  return 0;
}
