// Creating a vault, reading the vault file and unlocking it.
#include <cerrno>

#include "base/encoding.h"
#include "base/json/decode.h"
#include "base/json/reader.h"
#include "base/secret.h"
#include "core/crypto/crypto.h"
#include "core/crypto/seal_contexts.h"
#include "core/vault/vault.h"

namespace qb::core {
namespace {

constexpr char kAlreadyExists[] = "local vault already exists";
constexpr char kInvalidLocalKey[] = "invalid local key";

}  // namespace

Result<Vault::DiskStore> Vault::readDiskStore(const std::string& dir) const {
  ASSIGN_OR_RETURN(SecretBytes data, ReadRegularBytes(JoinPath(dir, kVaultFileName), kMaxVaultFileSize));
  // The state box's cipher text is most of the file: it is decoded from
  // where it lies in the file's text, never copied, and the text goes as
  // soon as it is read.
  std::optional<SecretBytes> state_frame;
  const json::LargeText cipher{"state", "cipher",
                               [&state_frame](std::string_view text) -> Status {
                                 ASSIGN_OR_RETURN(state_frame, CipherFrame(text));
                                 return {};
                               },
                               [&state_frame] { state_frame.reset(); }};
  ASSIGN_OR_RETURN(json::Value v, json::ParseInPlace(std::span<char>(reinterpret_cast<char*>(data.data()), data.size()),
                                                     json::ReadMode::kFirstValue, cipher));
  SecretBytes().swap(data);
  if (auto fields = json::Fields::Of(v); !fields) return Fail(fields.error());
  auto take = [&v](std::string_view key) {
    json::Value* member = v.Find(key);
    return member == nullptr ? json::Value() : std::move(*member);
  };
  DiskStore store;
  ASSIGN_OR_RETURN(store.env, core::Envelope::FromJson(take("envelope")));
  ASSIGN_OR_RETURN(store.local_key, Box::FromJson(take("localKey")));
  // The box is read for its nonce and the types of its members; a cipher
  // member that is not a text was built, for this check to refuse.
  ASSIGN_OR_RETURN(store.state, Box::FromJson(take("state")));
  if (state_frame) {
    store.state_frame = std::move(*state_frame);
  } else {
    ASSIGN_OR_RETURN(store.state_frame, CipherFrame(""));
  }
  return store;
}

Result<Vault::Opened> Vault::openWithSecrets(DiskStore&& store, const Secrets& secrets) {
  const std::string& vault_id = store.env.vault_id;
  ASSIGN_OR_RETURN(SecretBytes local_raw, Open(store.local_key, secrets.key, LocalKeyContext(vault_id)));
  if (local_raw.size() != kKeySize) return Fail(kInvalidLocalKey);
  WipedString local_key(Base64Encode(local_raw));
  State state;
  {
    SecretBytes frame = std::move(store.state_frame);
    RETURN_IF_ERROR(OpenCipherFrame(frame, store.state.nonce, local_key.get(), LocalStateContext(vault_id)));
    const std::string_view plain(reinterpret_cast<const char*>(frame.data()) + kNonceSize,
                                 frame.size() - kFrameOverhead);
    ASSIGN_OR_RETURN(state, State::Load(plain));
  }
  Opened opened{store.env, secrets, std::move(state), local_key.get(), store.local_key};
  Wipe(opened.secrets.root_secret);
  return opened;
}

Result<std::string> Vault::Create(std::string_view pass) {
  MutexLock lock(mu_);
  auto existing = LinkStat(VaultPath());
  if (existing || existing.error().system_errno() != ENOENT) return Fail(kAlreadyExists);
  ASSIGN_OR_RETURN(std::string vault_id, newID());
  ASSIGN_OR_RETURN(NewEnvelope created, createEnvelope(pass, vault_id));
  if (Status status = initialize(created.envelope, created.secrets); !status) {
    this->lock();
    return Fail(status.error());
  }
  return std::move(created.recovery_secret);
}

Status Vault::Unlock(std::string_view pass, bool recovery) {
  MutexLock lock(mu_);
  ASSIGN_OR_RETURN(DiskStore store, readDiskStore(dir_));
  ASSIGN_OR_RETURN(Secrets secrets, UnlockEnvelope(store.env, pass, recovery));
  ASSIGN_OR_RETURN(Opened opened, openWithSecrets(std::move(store), secrets));
  o_ = std::move(opened);
  return {};
}

}  // namespace qb::core
