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

std::string_view View(const SecretBytes& b) { return {reinterpret_cast<const char*>(b.data()), b.size()}; }

}  // namespace

Result<Vault::DiskStore> Vault::readDiskStore(const std::string& dir) const {
  ASSIGN_OR_RETURN(std::string data, ReadRegular(JoinPath(dir, kVaultFileName), kMaxVaultFileSize));
  ASSIGN_OR_RETURN(json::Value v, json::Parse(data, json::ReadMode::kFirstValue));
  ASSIGN_OR_RETURN(json::Fields f, json::Fields::Of(v));
  DiskStore store;
  auto member = [&f](std::string_view key) { return f.Raw(key) == nullptr ? json::Value() : *f.Raw(key); };
  ASSIGN_OR_RETURN(store.env, core::Envelope::FromJson(member("envelope")));
  ASSIGN_OR_RETURN(store.local_key, Box::FromJson(member("localKey")));
  ASSIGN_OR_RETURN(store.state, Box::FromJson(member("state")));
  return store;
}

Result<Vault::Opened> Vault::openWithSecrets(const DiskStore& store, const Secrets& secrets) {
  const std::string& vault_id = store.env.vault_id;
  ASSIGN_OR_RETURN(SecretBytes local_raw, Open(store.local_key, secrets.key, LocalKeyContext(vault_id)));
  if (local_raw.size() != kKeySize) return Fail(kInvalidLocalKey);
  WipedString local_key(Base64Encode(local_raw));
  ASSIGN_OR_RETURN(SecretBytes plain, Open(store.state, local_key.get(), LocalStateContext(vault_id)));
  ASSIGN_OR_RETURN(json::Value parsed, json::Parse(View(plain), json::ReadMode::kFirstValue));
  ASSIGN_OR_RETURN(State state, State::Load(std::move(parsed)));
  Opened opened{store.env, secrets, std::move(state), local_key.get(), store.local_key};
  Wipe(opened.secrets.root_secret);
  return opened;
}

Result<std::string> Vault::Create(std::string_view pass) {
  MutexLock lock(mu_);
  auto existing = LinkStat(vaultPath());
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
  ASSIGN_OR_RETURN(Opened opened, openWithSecrets(store, secrets));
  o_ = std::move(opened);
  return {};
}

}  // namespace qb::core
