// Access bundles, recovery files, joining another vault and the
// per-account caches below the vault root.
#include <cerrno>

#include "base/encoding.h"
#include "base/json/writer.h"
#include "base/secret.h"
#include "base/sha256.h"
#include "core/crypto/crypto.h"
#include "core/crypto/seal_contexts.h"
#include "core/vault/vault.h"

namespace qb::core {
namespace {

constexpr char kRecoveryMismatch[] = "恢复文件与本机资料库不匹配";
constexpr char kUnlockExistingFirst[] = "请先解锁本机已有资料库，现有内容不会被覆盖";
constexpr char kDifferentVault[] = "本机与账户资料库不同，请先备份本机内容";
constexpr char kUnlockBeforeJoining[] = "unlock existing vault before joining";
constexpr char kBackUpBeforeJoining[] = "export and back up local history and pending operations before joining";
constexpr char kLocalContentExists[] = "local history or pending operations already exist";
constexpr char kMissingAccount[] = "缺少云端账户身份";
constexpr char kCacheLocked[] = "此账户的缓存无法解锁，请使用原设备凭据或恢复文件";

// Any clip counts, even one marked deleted (the test's tombstone clip makes a provisional vault
// non-replaceable), as does any queued outbox entry.
bool HasLocalContent(const State& state) { return !state.clips().empty() || !state.outbox().empty(); }

// True when nothing is stored at the path; other lookup errors come back.
Result<bool> Missing(const std::string& path) {
  auto st = LinkStat(path);
  if (st) return false;
  // Only ENOENT means absent; any other lookup error is passed up, so callers never treat an
  // unreadable path as a fresh one.
  if (st.error().system_errno() == ENOENT) return true;
  return Fail(st.error());
}

}  // namespace

// Checks the passphrase against the current envelope and returns that envelope with the unlocked
// secrets; require() fails first when the vault is locked, and false selects passphrase rather
// than recovery-secret unlocking.
Result<core::Access> Vault::Access(std::string_view pass) const {
  MutexLock lock(mu_);
  RETURN_IF_ERROR(require());
  ASSIGN_OR_RETURN(Secrets secrets, UnlockEnvelope(o_.env, pass, false));
  return core::Access{o_.env, std::move(secrets)};
}

// Takes mu_ only inside Access. Each call draws a new random recovery key, so two exports differ
// in their secret and sealed box yet carry the same vault key; the secrets' JSON is sealed under
// that key with a context built from the vault id, and the key goes into the file in base64.
Result<std::string> Vault::ExportRecovery(std::string_view pass) const {
  ASSIGN_OR_RETURN(core::Access access, Access(pass));
  ASSIGN_OR_RETURN(const RecoveryKey secret, RecoveryKey::Random());
  ASSIGN_OR_RETURN(std::string payload_text, json::Marshal(access.secrets.ToJson()));
  WipedString payload(std::move(payload_text));
  RecoveryFile file{kRecoveryFormat, access.envelope, secret.ExportBase64()};
  ASSIGN_OR_RETURN(file.envelope.recovery, Seal(payload.get(), secret, RecoveryContext(access.envelope.vault_id)));
  return json::Marshal(file.ToJson());
}

// A directory with no vault file passes, since there is nothing to conflict with; otherwise vault
// id and root public key must match and the bundle's key must open the stored local-key box.
Status Vault::CheckRecovery(const core::Access& access) const {
  MutexLock lock(mu_);
  auto store = readDiskStore(dir_);
  if (!store) {
    if (store.error().system_errno() == ENOENT) return {};
    return Fail(store.error());
  }
  if (store->env.vault_id != access.envelope.vault_id || store->env.root_public != access.secrets.root_public) {
    return Fail(kRecoveryMismatch);
  }
  // The opened bytes are discarded; opening them only proves the bundle's key matches the stored
  // vault.
  RETURN_IF_ERROR(Open(store->local_key, access.secrets.key, LocalKeyContext(store->env.vault_id)));
  return {};
}

// Unlike CheckRecovery, a missing vault file is an error here; o_ is replaced only after the state
// fully opened, so a mismatch leaves the vault as it was.
Status Vault::UnlockAccess(const core::Access& access) {
  MutexLock lock(mu_);
  ASSIGN_OR_RETURN(DiskStore store, readDiskStore(dir_));
  if (store.env.vault_id != access.envelope.vault_id || store.env.root_public != access.secrets.root_public) {
    return Fail(kRecoveryMismatch);
  }
  ASSIGN_OR_RETURN(Opened opened, openWithSecrets(std::move(store), access.secrets));
  o_ = std::move(opened);
  return {};
}

bool Vault::ReplaceableProvisional() const {
  MutexLock lock(mu_);
  return ReplaceableProvisionalLocked();
}

// Caller must hold mu_. True only when unlocked, autoProvisional is boolean true, there is no
// local content, and token is absent, not a string or empty; token "session" gives false, while a
// null token passes.
bool Vault::ReplaceableProvisionalLocked() const {
  if (!require()) return false;
  const json::Object& config = o_.state.config_map();
  auto provisional = config.find("autoProvisional");
  if (provisional == config.end() || !provisional->second.is_bool() || !provisional->second.as_bool()) return false;
  if (HasLocalContent(o_.state)) return false;
  auto token = config.find("token");
  return token == config.end() || !token->second.is_string() || token->second.as_string().empty();
}

// The secrets are rewrapped under the new passphrase before mu_ is taken, so a rejected passphrase
// writes nothing. Then: no vault file makes a new device; the same vault id and key swap only the
// envelope; a different vault is overwritten only when it is a replaceable provisional one.
Status Vault::InstallAccess(const core::Access& access, std::string_view pass) {
  ASSIGN_OR_RETURN(core::Envelope env, wrapAccess(access.envelope, access.secrets, pass));
  MutexLock lock(mu_);
  ASSIGN_OR_RETURN(bool missing, Missing(VaultPath()));
  // Copy of the open state to roll back to if a later save or initialize fails.
  Opened previous = o_;
  if (missing) {
    if (Status status = initialize(env, access.secrets); !status) {
      this->lock();
      return status;
    }
    return {};
  }
  if (!require()) return Fail(kUnlockExistingFirst);
  if (o_.env.vault_id == env.vault_id && o_.secrets.key == access.secrets.key) {
    o_.env = env;
    if (Status status = save(); !status) {
      // Restores the old envelope in memory so it keeps matching the file on disk.
      o_.env = std::move(previous.env);
      return status;
    }
    return {};
  }
  if (!ReplaceableProvisionalLocked()) return Fail(kDifferentVault);
  if (Status status = initialize(env, access.secrets); !status) {
    o_ = std::move(previous);
    return status;
  }
  return {};
}

// A locked vault is allowed only when no vault file exists; a failed lookup is refused as well.
Status Vault::Join(const core::Envelope& env, std::string_view pass, bool recovery) {
  MutexLock lock(mu_);
  if (!require()) {
    auto missing = Missing(VaultPath());
    if (!missing || !*missing) return Fail(kUnlockBeforeJoining);
  }
  // A different vault with content gets the backup message first; the same vault with content
  // falls to the next check.
  if (env.vault_id != o_.env.vault_id && HasLocalContent(o_.state)) return Fail(kBackUpBeforeJoining);
  if (HasLocalContent(o_.state)) return Fail(kLocalContentExists);
  ASSIGN_OR_RETURN(Secrets secrets, UnlockEnvelope(env, pass, recovery));
  Opened previous = o_;
  if (Status status = initialize(env, secrets); !status) {
    o_ = std::move(previous);
    return status;
  }
  return {};
}

// The cache directory under root_/accounts is named by the SHA-256 hex of account, a NUL byte and
// vault_id; the NUL keeps pairs like ("ab","c") and ("a","bc") apart. An existing cache must
// unlock with pass before anything changes.
Status Vault::SelectCloudCache(std::string_view account, std::string_view vault_id, std::string_view pass) {
  if (account.empty()) return Fail(kMissingAccount);
  std::string name_input(account);
  name_input.push_back('\0');
  name_input += vault_id;
  const std::string name = Sha256Hex(name_input);
  const std::string cache_dir = JoinPath(JoinPath(root_, kAccountsDirName), name);
  MutexLock lock(mu_);
  RETURN_IF_ERROR(SecureDir(cache_dir));
  std::unique_ptr<Vault> cache(new Vault(cache_dir, fs_));
  // Failing here leaves dir_, o_ and the active-account file untouched.
  if (cache->Exists() && !cache->Unlock(pass, false)) return Fail(kCacheLocked);
  RETURN_IF_ERROR(SafePath(JoinPath(root_, kActiveAccountFileName)));
  RETURN_IF_ERROR(WriteFileAtomic(fs_, root_, kActiveAccountFileName, name, ".account-", ""));
  // The switch happens only after the active-account file is written; an empty cache leaves this
  // vault locked.
  this->lock();
  dir_ = cache_dir;
  MutexLock cache_lock(cache->mu_);
  o_ = std::move(cache->o_);
  return {};
}

}  // namespace qb::core
