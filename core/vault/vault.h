#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/files.h"
#include "base/json/value.h"
#include "base/mutex.h"
#include "base/secret.h"
#include "core/capture/capture_rules.h"
#include "core/crypto/records.h"
#include "core/model/operation.h"
#include "core/model/state.h"
#include "core/vault/envelope.h"
#include "core/vault/search_index.h"

namespace qb::core {

struct AssetStore;

inline constexpr char kVaultFileName[] = "vault.json";
inline constexpr char kActiveAccountFileName[] = "active-account";
inline constexpr char kAccountsDirName[] = "accounts";
inline constexpr int64_t kMaxVaultFileSize = 50331648;   // 48 MiB read back
inline constexpr size_t kMaxStateSize = 33554432;        // 32 MiB of state JSON

// The encrypted local library: one vault file, the opened state while
// unlocked, and the single mutation primitive every change goes through.
// Thread contract: safe for concurrent use; every public operation takes
// mu_ for its whole duration (it is not re-entrant: functions given to
// mutate use internal operations only).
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
  // on any failure the state is put back as it was. `fn` may only use the
  // internal operations below.
  [[nodiscard]] Status mutate(const std::function<Status(State&)>& fn);

  // ---- Operation log, text clips, groups and retention ----------------------
  // (core/operations, core/clips). Each change is one mutate; every failure
  // leaves the vault as it was. Values handed out are deep copies.

  // Decrypts a packet of this vault (downloaded, or from the outbox).
  [[nodiscard]] Result<Operation> DecodeOperation(const Packet& packet) const;
  // Merges one remote operation (already checked by the sync cycle) and
  // sets the cursor to `cursor`, whether the operation wins or not.
  [[nodiscard]] Status ApplyRemote(const Operation& operation, int64_t cursor);
  // Takes the packets with this id out of the outbox (none: not an error).
  [[nodiscard]] Status Acknowledge(std::string_view packet_id);
  // A run of downloaded operations with their cursors, merged and saved
  // together. When one fails, the ones before it are saved (cursor
  // included) and its error is returned.
  struct RemoteOperation {
    Operation operation;
    int64_t cursor = 0;
  };
  [[nodiscard]] Status ApplyRemoteBatch(std::span<const RemoteOperation> operations);
  // Takes the packets with these ids out of the outbox in one save.
  [[nodiscard]] Status AcknowledgeBatch(std::span<const std::string> packet_ids);

  // Adds a text or link clip through the capture gate; the new clip.
  [[nodiscard]] Result<json::Value> AddText(std::string_view text, std::string_view html,
                                            const std::optional<CaptureContext>& context);
  // Live clips matching the filters, newest first (empty filters match all).
  [[nodiscard]] Result<std::vector<json::Value>> List(std::string_view query, std::string_view kind,
                                                      std::string_view group, bool favourites) const;
  // One window of what List gives: at most `limit` records from `offset`,
  // and how many match in all; only the window's records are copied.
  struct ListWindow {
    std::vector<json::Value> records;
    size_t total = 0;
  };
  [[nodiscard]] Result<ListWindow> ListRange(std::string_view query, std::string_view kind, std::string_view group,
                                             bool favourites, size_t offset, size_t limit) const;
  // One live clip ("clip not found" for missing and deleted records).
  [[nodiscard]] Result<json::Value> Find(std::string_view id) const;
  [[nodiscard]] Status Favourite(std::string_view id);  // toggles
  [[nodiscard]] Status SetFavourite(std::string_view id, bool value);
  // Sets the clip's group; the empty name ungroups it.
  [[nodiscard]] Status SetGroup(std::string_view id, std::string_view name);
  [[nodiscard]] Status AddGroup(std::string_view name);
  // Stores the text recognised in an image clip.
  [[nodiscard]] Status SetOCR(std::string_view id, std::string_view text);
  // Makes the group records missing for names of the group list.
  [[nodiscard]] Status EnsureGroupsSynced();
  // Replaces a record by a tombstone and drops its unsent packets.
  [[nodiscard]] Status Delete(std::string_view id);
  // Deletes clips older than their retention period; how many.
  [[nodiscard]] Result<int64_t> DeleteExpired();
  // ---- end of operation log and clips ----------------------------------------

  // ---- Attachments, exports, tasks, shared content and device labels ---------
  // (core/attachments, core/export, core/tasks, core/devices). Changes are
  // one mutate each; content handed out is wiped when the caller drops it.

  // The path of an asset file (vault directory, "assets", id + ".bin").
  [[nodiscard]] Result<std::string> AssetPath(std::string_view id) const;
  // Imports one regular file as an attachment clip; a copy of the record.
  [[nodiscard]] Result<json::Value> ImportFile(const Context& ctx, std::string_view path,
                                               const std::optional<CaptureContext>& context);
  // Imports bytes the host holds (at most 25 MiB) under a file name.
  [[nodiscard]] Result<json::Value> ImportBytes(std::string_view data, std::string_view name,
                                                const std::optional<CaptureContext>& context);
  // Imports a folder tree (at most 200 entries, 1 GiB, 300 chunks) as one clip.
  [[nodiscard]] Result<json::Value> ImportFolder(const Context& ctx, std::string_view path,
                                                 const std::optional<CaptureContext>& context);
  // True when every asset file of the clip is here with its recorded length.
  [[nodiscard]] Result<bool> LocalAssetsAvailable(std::string_view id) const;

  // The verified content of a clip of at most 25 MiB that is not a folder.
  [[nodiscard]] Result<SecretBytes> ReadPreview(std::string_view id) const;
  struct AttachmentRange {
    SecretBytes data;   // the window's bytes
    int64_t total = 0;  // the clip's whole size
  };
  // A window of at most 256 KiB of a clip of at most 100 MiB; the whole
  // content is still verified.
  [[nodiscard]] Result<AttachmentRange> ReadAttachmentRange(std::string_view id, int64_t offset,
                                                            int64_t length) const;
  // Writes a clip to a new file or folder at `target`, never replacing an
  // entry and never leaving a partial one.
  [[nodiscard]] Status Export(const Context& ctx, std::string_view id, std::string_view target) const;
  // Deletes the asset files no live clip and no queued packet refers to.
  [[nodiscard]] Result<int64_t> ClearUnused();

  // A task clip listing existing clips; a copy of the record.
  [[nodiscard]] Result<json::Value> CreateContinuation(std::string_view title, const std::vector<std::string>& ids);
  // "pending" or "completed".
  [[nodiscard]] Status SetContinuationState(std::string_view id, std::string_view state);
  // Stores shared text (no name) or a named file once per packet id;
  // {"clipId", "imported"}.
  [[nodiscard]] Result<json::Value> ImportShared(std::string_view packet_id, std::string_view text,
                                                 std::string_view data, std::string_view name);

  // Gives a device of the account a custom name ("" removes it).
  [[nodiscard]] Status RenameDevice(std::string_view id, std::string_view name);
  // What to show for a device; an empty object when locked or for "".
  json::Value DeviceIdentity(std::string_view id) const;
  // ---- end of attachments, exports, tasks and device labels ------------------

 private:
  Vault(std::string dir, FileSystem& fs) : Vault(dir, dir, fs) {}
  // A vault of the account cache `dir` under `root`.
  Vault(std::string root, std::string dir, FileSystem& fs)
      : fs_(fs), root_(std::move(root)), dir_(std::move(dir)) {}

  // A mutate that adds one clip: `fn` gives the new clip's id, and the
  // result is a copy of the record then stored under it.
  [[nodiscard]] Result<json::Value> mutateAdding(const std::function<Result<std::string>(State&)>& fn);

  // Everything that makes a vault unlocked, swapped as one piece so that an
  // operation that fails half-way can put the previous one back.
  struct Opened {
    core::Envelope env;
    Secrets secrets;  // root secret always empty
    State state;
    SecretString local_key;  // non-empty exactly when unlocked
    Box local_wrap;
  };

  // The vault file's three members.
  struct DiskStore {
    core::Envelope env;
    Box local_key;
    Box state;
  };

  [[nodiscard]] Status require() const REQUIRES(mu_);
  void lock() REQUIRES(mu_);
  bool replaceableProvisional() const REQUIRES(mu_);
  [[nodiscard]] Status save() REQUIRES(mu_);
  [[nodiscard]] Status initialize(const core::Envelope& env, const Secrets& sec) REQUIRES(mu_);
  std::string vaultPath() const REQUIRES(mu_);
  // Reads dir/vault.json (missing file: the file system's error).
  [[nodiscard]] Result<DiskStore> readDiskStore(const std::string& dir) const;
  // Opens the local key and the state of a stored vault with its secrets;
  // the state box's text is used up on the way.
  [[nodiscard]] static Result<Opened> openWithSecrets(DiskStore&& store, const Secrets& secrets);

  // ---- Operation log and clips: internal steps ------------------------------
  // Callers hold mu_ inside mutate and pass the state mutate gave them.

  // Queues one packet carrying the record in the outbox (it does not store
  // the record); fails beyond the 100,000-byte sync limit.
  [[nodiscard]] Status record(State& state, std::string_view kind, const json::Value& clip);
  [[nodiscard]] Result<Operation> decodeOperation(const Packet& packet) const;
  // ApplyRemote's merge on the state mutate gave.
  [[nodiscard]] Status applyRemote(State& state, const Operation& operation, int64_t cursor);
  // Stores the record under its id in the form the JSON round trip gives,
  // and records it.
  [[nodiscard]] Status store(State& state, std::string_view kind, const json::Value& clip);
  // The shared path of every change to one live clip: `change` edits a copy,
  // then the copy gets a fresh version and this device as author.
  [[nodiscard]] Status edit(State& state, std::string_view id, const std::function<void(json::Value&)>& change);
  // Makes the group record of a name unless a record exists under its id.
  [[nodiscard]] Status recordGroup(State& state, const std::string& name);
  // Tombstones for distinct ids, after dropping their unsent packets.
  [[nodiscard]] Status deleteRecords(State& state, const std::vector<std::string>& ids);
  // ---- end of operation log and clips ----------------------------------------

  // ---- Attachments: internal steps --------------------------------------------
  // Callers hold mu_ (inside mutate where a state is passed).

  // The asset folder of this vault and the file system that writes it.
  AssetStore assets() const;
  [[nodiscard]] Result<std::string> assetPath(std::string_view id) const;
  // Passes the new clip through the capture gate, gives it a version,
  // stores and records it.
  [[nodiscard]] Status addClip(State& state, json::Value& clip, const std::optional<CaptureContext>& context);
  // ---- end of attachments ------------------------------------------------------

  FileSystem& fs_;  // constant after construction
  const std::string root_;  // constant after construction
  // Members defined outside core/vault still lock it through
  // std::lock_guard<std::mutex>, out of the analysis' sight.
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
};

}  // namespace qb::core
