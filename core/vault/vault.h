#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/files.h"
#include "base/json/value.h"
#include "base/mutex.h"
#include "base/secret.h"
#include "core/crypto/records.h"
#include "core/model/operation.h"
#include "core/model/state.h"
#include "core/vault/envelope.h"
#include "core/vault/search_index.h"

namespace qb::core {

inline constexpr char kVaultFileName[] = "vault.json";
inline constexpr char kActiveAccountFileName[] = "active-account";
inline constexpr char kAccountsDirName[] = "accounts";
inline constexpr int64_t kMaxVaultFileSize = 50331648;   // 48 MiB read back
inline constexpr size_t kMaxStateSize = 33554432;        // 32 MiB of state JSON

// What a function run by the vault may use besides the state: the keys of
// this vault's operation packets and where its asset files live. Handed out
// under the vault mutex; valid only during that call.
struct VaultScope {
  PacketKeys keys;
  std::string_view dir;  // the vault directory; asset files live below it
  FileSystem& fs;        // writes asset files
  std::string_view root_public;  // the vault's root public key, which certifies its devices
};

// The encrypted local library: one vault file, the opened state while
// unlocked, and the single mutation primitive every change goes through.
// The operations of each feature are free functions in the feature's own
// folder (clips, operations, attachments, export, tasks, devices) that go
// through mutate, MutateAdding, Read, Query and Search.
// Thread contract: safe for concurrent use; every public operation takes
// mu_ for its whole duration (it is not re-entrant: functions given to
// mutate, Read, Query and Search must not call the vault).
class Vault {
 public:
  // A locked vault for the lexically cleaned directory.
  static std::unique_ptr<Vault> NewVault(const std::string& dir, FileSystem& fs = RealFileSystem());
  // A locked vault in the current account cache, or in the root.
  [[nodiscard]] static Result<std::unique_ptr<Vault>> OpenVault(const std::string& root,
                                                                FileSystem& fs = RealFileSystem());

  bool Exists() const;
  bool Unlocked() const;
  // Forgets secrets, state, local key and its box.
  void Lock();
  [[nodiscard]] Result<State> Snapshot() const;
  // Runs `fn` on the unlocked state under the mutex, without copying it
  // ("vault is locked" otherwise). `fn` must not call the vault.
  [[nodiscard]] Status Read(const std::function<void(const State&)>& fn) const;
  [[nodiscard]] Result<core::Envelope> Envelope() const;
  // The vault key, root public key and epoch; the root secret is never kept.
  [[nodiscard]] Result<Secrets> Credentials() const;
  [[nodiscard]] Result<std::vector<Packet>> Pending() const;
  // Merges settings into the state's config (no key is ever removed).
  [[nodiscard]] Status UpdateConfig(const json::Object& values);

  // Creation and unlocking.
  [[nodiscard]] Result<std::string> Create(std::string_view pass);
  [[nodiscard]] Status Unlock(std::string_view pass, bool recovery);

  // Access bundles, recovery files, joining and account caches.
  [[nodiscard]] Result<core::Access> Access(std::string_view pass) const;
  [[nodiscard]] Result<std::string> ExportRecovery(std::string_view pass) const;
  [[nodiscard]] Status CheckRecovery(const core::Access& access) const;
  [[nodiscard]] Status UnlockAccess(const core::Access& access);
  [[nodiscard]] Status InstallAccess(const core::Access& access, std::string_view pass);
  bool ReplaceableProvisional() const;
  [[nodiscard]] Status Join(const core::Envelope& env, std::string_view pass, bool recovery);
  [[nodiscard]] Status SelectCloudCache(std::string_view account, std::string_view vault_id, std::string_view pass);

  const std::string& root() const { return root_; }
  std::string dir() const;

  // The unit of change: runs `fn` on the state under the mutex, then saves;
  // on any failure the state is put back as it was. `fn` must not call the
  // vault; what it needs besides the state comes in the scope.
  [[nodiscard]] Status mutate(const std::function<Status(State&)>& fn);
  [[nodiscard]] Status mutate(const std::function<Status(State&, const VaultScope&)>& fn);
  // A mutate that adds one clip: `fn` gives the new clip's id, and the
  // result is a copy of the record then stored under it.
  [[nodiscard]] Result<json::Value> MutateAdding(
      const std::function<Result<std::string>(State&, const VaultScope&)>& fn);

  // Runs `fn` on the unlocked state and the vault's scope under the mutex
  // and gives what it gives ("vault is locked" otherwise). `fn` must not
  // call the vault.
  template <typename Fn>
  auto Query(Fn&& fn) const -> std::invoke_result_t<Fn, const State&, const VaultScope&> {
    MutexLock lock(mu_);
    RETURN_IF_ERROR(require());
    return fn(o_.state, scope());
  }
  // Makes the search view of the unlocked state on a thread of its own, so
  // that a query coming a little later finds it made. It holds the mutex
  // while it works: a query coming earlier waits for it, or makes the view
  // itself when it takes the mutex first; no query sees a view half made.
  void PrepareSearch() EXCLUDES(preparing_mu_);
  // Runs `fn` on the search view of the unlocked state, brought in line
  // with the state first, under the mutex; what it gives.
  template <typename Fn>
  auto Search(Fn&& fn) const -> std::invoke_result_t<Fn, const SearchIndex&> {
    MutexLock lock(mu_);
    RETURN_IF_ERROR(require());
    search_index_.Sync(o_.state);
    return fn(static_cast<const SearchIndex&>(search_index_));
  }

 private:
  Vault(std::string dir, FileSystem& fs) : Vault(dir, dir, fs) {}
  // A vault of the account cache `dir` under `root`.
  Vault(std::string root, std::string dir, FileSystem& fs)
      : fs_(fs), root_(std::move(root)), dir_(std::move(dir)) {}

 public:
  ~Vault();

 private:
  // Everything that makes a vault unlocked, swapped as one piece so that an
  // operation that fails half-way can put the previous one back.
  struct Opened {
    core::Envelope env;
    Secrets secrets;  // root secret always empty
    State state;
    LocalKey local_key;  // non-empty exactly when unlocked
    Box local_wrap;
  };

  // The vault file's three members. The state box's cipher text is held
  // decoded, in a frame with room for the nonce in front; the box keeps
  // the nonce.
  struct DiskStore {
    core::Envelope env;
    Box local_key;
    Box state;
    SecretBytes state_frame;
  };

  [[nodiscard]] Status require() const REQUIRES(mu_);
  void lock() REQUIRES(mu_);
  [[nodiscard]] Status unlock(std::string_view pass, bool recovery) REQUIRES(mu_);
  bool ReplaceableProvisionalLocked() const REQUIRES(mu_);
  [[nodiscard]] Status save() REQUIRES(mu_);
  [[nodiscard]] Status initialize(const core::Envelope& env, const Secrets& sec) REQUIRES(mu_);
  std::string VaultPath() const REQUIRES(mu_);
  // The scope handed to functions run under mu_.
  VaultScope scope() const REQUIRES(mu_);
  // The vault file read but its state's cipher text not yet decoded: the
  // text stays in the file's buffer.
  struct DiskText {
    SecretBytes data;
    core::Envelope env;
    Box local_key;
    Box state;
    std::string_view cipher;  // in `data`
  };
  // Reads dir/vault.json (missing file: the file system's error).
  [[nodiscard]] Result<DiskStore> readDiskStore(const std::string& dir) const;
  // `first`, when given, gets the file's first bytes before the rest is read.
  [[nodiscard]] Result<DiskText> readDiskText(const std::string& dir, const FirstPiece* first = nullptr) const;
  // The store of a file read, with its state's cipher text decoded.
  [[nodiscard]] static Result<DiskStore> Decoded(DiskText&& read, Result<SecretBytes> frame);
  // Opens the local key and the state of a stored vault with its secrets;
  // the state's frame is opened in place on the way.
  [[nodiscard]] static Result<Opened> openWithSecrets(DiskStore&& store, const Secrets& secrets);

  FileSystem& fs_;  // constant after construction
  const std::string root_;  // constant after construction
  mutable Mutex mu_;
  std::string dir_ GUARDED_BY(mu_);
  Opened o_ GUARDED_BY(mu_);  // env stays when locked
  // Buffers of save, kept between saves so that a large state is not
  // re-allocated and faulted in on every change. The frame holds the state
  // sealed in place; it is wiped whenever a save ends before sealing it.
  // The text buffer holds one piece of the file text at a time.
  std::string save_frame_ GUARDED_BY(mu_);
  std::string save_text_ GUARDED_BY(mu_);
  // Lowercased search texts of the unlocked state's clips; a cache that
  // queries fill, hence mutable.
  mutable SearchIndex search_index_ GUARDED_BY(mu_);
  // The thread PrepareSearch started last; joined before another starts and
  // when the vault goes.
  Mutex preparing_mu_;
  std::thread preparing_ GUARDED_BY(preparing_mu_);
};

}  // namespace qb::core
