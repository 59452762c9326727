#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "protocol/records.h"

namespace qb::cloud {

struct Account {
  std::string id;
  std::string email;
  std::string name;
  std::string password_hash;  // Argon2id string of libsodium, empty when unset
  int64_t created = 0;
};

// A pending sign-in code, kept only as its digest. An address may have
// several live codes at once.
struct SignInCode {
  std::string email;
  std::string code_digest;
  int64_t expires = 0;
};

// A session, found by the digest of its token (the token itself is never
// stored). Bound to a device once that device has enrolled with it.
struct Session {
  std::string token_digest;
  std::string account_id;
  std::string challenge;
  std::string device_id;  // empty while it is a login token
  int64_t created = 0;
  int64_t expires = 0;
};

// The vault, device and operation rows are the records the service answers
// with.
using protocol::CloudVault;
using Device = protocol::DeviceRecord;
using OperationRow = protocol::LogRow;

struct Chunk {
  std::string id;
  int64_t size = 0;
  std::string digest;
  bool stored = false;  // false between init and a successful upload
  bool named = false;   // an operation of the account lists it
  int64_t created = 0;  // the last init or upload
};

// One chunk of one account.
struct ChunkKey {
  std::string account_id;
  std::string id;
};

// What an account holds and did, for its quotas.
struct AccountUsage {
  int64_t stored_bytes = 0;
  int64_t stored_chunks = 0;
  int64_t pending_bytes = 0;   // announced by an init, not uploaded yet
  int64_t pending_chunks = 0;
  int64_t operation_day = 0;   // Unix day (UTC) of the newest operation
  int64_t day_operations = 0;  // operations stored on that day
};

// Which chunks the clean-up removes: reservations (an init never followed
// by an upload) made before `reservations_made`, and stored chunks that no
// operation lists, uploaded or announced last before `unnamed_stored`.
struct ChunkHorizons {
  int64_t reservations_made = 0;
  int64_t unnamed_stored = 0;
};

struct PairingRequest {
  std::string id;
  std::string account_id;
  std::string session_digest;  // the login session that started it
  std::string code;
  std::string kind;
  std::string public_key;
  std::string device_info;  // canonical JSON text, empty when not given
  std::string status;       // "pending", "approved", "cancelled"
  std::string vault_id;
  std::string payload;
  int64_t created = 0;
  int64_t expires = 0;
  int64_t approved_at = 0;
};

struct Event {
  int64_t id = 0;
  std::string kind;
  std::string device_id;
  int64_t created = 0;
};

// The periodic clean-up's horizons (Unix milliseconds): nonces and
// rate-limit attempts recorded before them, and sessions, sign-in codes and
// pairing requests that expired before them, are removed.
struct CleanupHorizons {
  int64_t nonces_seen = 0;
  int64_t attempts_made = 0;
  int64_t sessions_expired = 0;
  int64_t codes_expired = 0;
  int64_t pairings_expired = 0;
};

struct DeletionRequest {
  std::string id;
  std::string state;
  int64_t created = 0;
};

// The operations of one transaction. Every method acts inside it; nothing
// is visible to others before the transaction commits, and nothing stays
// when it rolls back.
// Thread contract: used by the one thread that runs the transaction.
class StoreTx {
 public:
  virtual ~StoreTx() = default;

  // Accounts.
  [[nodiscard]] virtual Result<std::optional<Account>> AccountByEmail(const std::string& email) = 0;
  [[nodiscard]] virtual Result<std::optional<Account>> AccountById(const std::string& id) = 0;
  [[nodiscard]] virtual Status InsertAccount(const Account& account) = 0;
  [[nodiscard]] virtual Status SetPasswordHash(const std::string& account_id, const std::string& hash) = 0;
  // Removes the account's sessions (sign-out everywhere).
  [[nodiscard]] virtual Status DeleteSessionsOf(const std::string& account_id) = 0;

  // Sign-in codes.
  [[nodiscard]] virtual Status PutSignInCode(const SignInCode& code) = 0;
  // Whether the address has a code of this digest that is live at `now`.
  [[nodiscard]] virtual Result<bool> LiveSignInCode(const std::string& email, const std::string& code_digest,
                                                    int64_t now) = 0;
  // Removes every code of the address.
  [[nodiscard]] virtual Status DeleteSignInCodes(const std::string& email) = 0;

  // Rate limiting: events per bucket and time.
  [[nodiscard]] virtual Result<int64_t> CountAttempts(const std::string& bucket, int64_t since) = 0;
  [[nodiscard]] virtual Status AddAttempt(const std::string& bucket, int64_t at) = 0;

  // Sessions.
  [[nodiscard]] virtual Status InsertSession(const Session& session) = 0;
  [[nodiscard]] virtual Result<std::optional<Session>> SessionByDigest(const std::string& digest) = 0;
  [[nodiscard]] virtual Status BindSession(const std::string& digest, const std::string& device_id) = 0;
  [[nodiscard]] virtual Status DeleteSession(const std::string& digest) = 0;

  // Request nonces: false when the nonce was already seen.
  [[nodiscard]] virtual Result<bool> InsertNonce(const std::string& nonce, int64_t at) = 0;
  [[nodiscard]] virtual Status ForgetExpired(const CleanupHorizons& before) = 0;

  // The account's vault record.
  [[nodiscard]] virtual Result<std::optional<CloudVault>> VaultOf(const std::string& account_id) = 0;
  [[nodiscard]] virtual Status InsertVault(const std::string& account_id, const CloudVault& vault) = 0;
  [[nodiscard]] virtual Status ReplaceEnvelope(const std::string& account_id, const std::string& envelope,
                                               int64_t version) = 0;

  // Devices.
  [[nodiscard]] virtual Result<std::optional<Device>> DeviceOf(const std::string& account_id,
                                                               const std::string& id) = 0;
  [[nodiscard]] virtual Result<std::vector<Device>> DevicesOf(const std::string& account_id) = 0;
  // Inserts or replaces a device record (a device that enrols again).
  [[nodiscard]] virtual Status PutDevice(const std::string& account_id, const Device& device) = 0;
  [[nodiscard]] virtual Status SetDeviceName(const std::string& account_id, const std::string& id,
                                             const std::string& name_cipher) = 0;
  [[nodiscard]] virtual Status RevokeDevice(const std::string& account_id, const std::string& id) = 0;
  [[nodiscard]] virtual Status TouchDevice(const std::string& account_id, const std::string& id, int64_t seen) = 0;
  // Ends every session bound to the device.
  [[nodiscard]] virtual Status DeleteSessionsOfDevice(const std::string& account_id, const std::string& id) = 0;

  // Holds the account's lock until the transaction ends. Appends to the
  // account's log take it too, so its holder reads the log and the day's
  // operation count as they stay until it commits.
  [[nodiscard]] virtual Status LockAccount(const std::string& account_id) = 0;

  // The operation log. Append assigns the next cursor of the account.
  [[nodiscard]] virtual Result<std::optional<OperationRow>> OperationByPacket(const std::string& account_id,
                                                                              const std::string& packet_id) = 0;
  [[nodiscard]] virtual Result<int64_t> AppendOperation(const std::string& account_id, const std::string& packet_id,
                                                        const std::string& device_id, const std::string& packet,
                                                        int64_t at) = 0;
  [[nodiscard]] virtual Result<std::vector<OperationRow>> OperationsAfter(const std::string& account_id,
                                                                          int64_t cursor, int64_t limit) = 0;
  // The cursor of the account's newest operation (0 for an empty log).
  [[nodiscard]] virtual Result<int64_t> HeadCursor(const std::string& account_id) = 0;

  // Chunk metadata (the bytes live in the chunk storage).
  [[nodiscard]] virtual Result<std::optional<Chunk>> ChunkOf(const std::string& account_id, const std::string& id) = 0;
  // Inserts or replaces the chunk's size, digest and state; `at` becomes
  // its "created" time. The "named" mark is kept.
  [[nodiscard]] virtual Status PutChunk(const std::string& account_id, const Chunk& chunk, int64_t at) = 0;
  // Marks a stored chunk as listed by an operation, and keeps it stored
  // until the transaction ends (a concurrent removal or a new reservation of
  // it waits). False when the account holds no stored chunk of that id.
  [[nodiscard]] virtual Result<bool> NameStoredChunk(const std::string& account_id, const std::string& id) = 0;
  [[nodiscard]] virtual Result<AccountUsage> UsageOf(const std::string& account_id) = 0;
  // Up to `limit` chunks past the horizons.
  [[nodiscard]] virtual Result<std::vector<ChunkKey>> UnusedChunks(const ChunkHorizons& before, int64_t limit) = 0;
  // Removes the chunk's record if it is still past the horizons.
  [[nodiscard]] virtual Result<bool> RemoveUnusedChunk(const ChunkKey& chunk, const ChunkHorizons& before) = 0;

  // Pairing requests.
  [[nodiscard]] virtual Status InsertPairing(const PairingRequest& request) = 0;
  [[nodiscard]] virtual Result<std::optional<PairingRequest>> PairingById(const std::string& id) = 0;
  // A request with this code that has not expired at `now`.
  [[nodiscard]] virtual Result<std::optional<PairingRequest>> LivePairingByCode(const std::string& code,
                                                                               int64_t now) = 0;
  [[nodiscard]] virtual Result<std::vector<PairingRequest>> LivePairingsOf(const std::string& account_id,
                                                                          int64_t now) = 0;
  [[nodiscard]] virtual Status UpdatePairing(const PairingRequest& request) = 0;
  // The requests one session of the account started, in every state (until
  // the clean-up drops them).
  [[nodiscard]] virtual Result<std::vector<PairingRequest>> PairingsOfSession(const std::string& account_id,
                                                                             const std::string& session_digest) = 0;

  // Events, newest first.
  [[nodiscard]] virtual Status AddEvent(const std::string& account_id, const std::string& kind,
                                        const std::string& device_id, int64_t at) = 0;
  [[nodiscard]] virtual Result<std::vector<Event>> EventsOf(const std::string& account_id, int64_t limit) = 0;

  [[nodiscard]] virtual Status InsertDeletionRequest(const std::string& account_id,
                                                     const DeletionRequest& request) = 0;
};

// A lock of the store, held until destroyed.
class StoreLock {
 public:
  virtual ~StoreLock() = default;
};

// A transactional store of everything but chunk bytes.
// Thread contract: safe for concurrent use; transactions are serialisable.
class Store {
 public:
  virtual ~Store() = default;
  // The lock of one chunk id that every process sharing the store
  // respects, for what must not interleave across them: a chunk's upload
  // (check, write the bytes, record them) and the clean-up's removal of its
  // bytes. Null from a store that one process uses alone, where the
  // service's own locks do. Taken outside any transaction; a caller holds
  // one at a time.
  [[nodiscard]] virtual Result<std::unique_ptr<StoreLock>> LockChunk(std::string_view chunk_id) {
    (void)chunk_id;
    return nullptr;
  }
  // How much a commit must survive.
  enum class Durability {
    kFlushed,  // on stable storage before Transact returns
    // Survives a crash of the program, maybe not a power loss; for
    // transactions whose only writes are bookkeeping (nonces, "seen" times)
    // that losing costs nothing a client relies on.
    kRelaxed,
  };
  // How a transaction is kept apart from concurrent ones.
  enum class Isolation {
    // As if transactions ran one after another; a store may run the body
    // again after it lost a conflict with a concurrent one.
    kSerializable,
    // For a body that takes LockAccount before it reads anything of the
    // account that decides its answer, other than rows it holds locked
    // itself (NameStoredChunk) or reads once and never again: each
    // statement sees what was committed when it started. Writers of one
    // account then queue on its lock instead of failing and running again.
    kAccountLocked,
  };
  // Runs `body` in one transaction: committed when it returns success (and
  // only then is the result reported), rolled back when it fails.
  [[nodiscard]] virtual Status Transact(const std::function<Status(StoreTx&)>& body,
                                        Durability durability = Durability::kFlushed,
                                        Isolation isolation = Isolation::kSerializable) = 0;
};

}  // namespace qb::cloud
