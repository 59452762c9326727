/*
 * Implements the store interfaces on PostgreSQL. Transact leases a pooled connection, opens a
 * transaction at the requested isolation and durability, and runs the caller's body against a
 * PostgresTx, whose methods each issue prepared statements on that same connection; it then
 * commits or rolls back. Serialisation conflicts run again after growing random pauses, and errors
 * from an unreachable server become 503 try-later refusals. LockChunk holds a session advisory
 * lock on a connection from lock_pool_ until the returned object is destroyed. PostgresChunkStore
 * keeps chunk contents in chunk_bytes, with each call on its own leased connection outside any
 * transaction.
 */
#include "cloud/postgres_store.h"

#include <cerrno>
#include <chrono>
#include <charconv>
#include <exception>
#include <random>
#include <thread>

#include "base/sha256.h"
#include "cloud/http.h"
#include "cloud/messages.h"

namespace qb::cloud {
namespace {

// How often a transaction that lost a serialisation conflict runs again
// before the request is answered "try later".
constexpr int kMaxAttempts = 64;
// These give the bounds: attempt 1 pauses up to 100 µs, attempt 2 up to 200 and attempt 3 up to
// 400; from attempt 9 the doubled value of 25,600 is capped at 20,000.
constexpr std::chrono::microseconds kFirstRetryPause{100};
constexpr std::chrono::microseconds kMaxRetryPause{20'000};

template <typename T, typename Read>
std::vector<T> Rows(const PgResult& r, Read read) {
  std::vector<T> out;
  out.reserve(static_cast<size_t>(r.Rows()));
  for (int i = 0; i < r.Rows(); ++i) out.push_back(read(r, i));
  return out;
}

template <typename T, typename Read>
std::optional<T> OneRow(const PgResult& r, Read read) {
  if (r.Rows() == 0) return std::nullopt;
  return read(r, 0);
}

template <typename T>
std::optional<T> First(std::vector<T> rows) {
  if (rows.empty()) return std::nullopt;
  return std::move(rows.front());
}

// The columns must come in the order of the SELECT lists in AccountByEmail and AccountById: id,
// email, name, password_hash, created.
Account ReadAccount(const PgResult& r, int i) {
  return Account{r.Text(i, 0), r.Text(i, 1), r.Text(i, 2), r.Text(i, 3), r.Integer(i, 4)};
}

Device ReadDevice(const PgResult& r, int i) {
  // Booleans arrive as the text t or f, so revoked is true only for t; the columns follow the
  // SELECT lists of DeviceOf and DevicesOf.
  return Device{r.Text(i, 0), r.Text(i, 1), r.Text(i, 2), r.Text(i, 3), r.Text(i, 4) == "t", r.Integer(i, 5),
                r.Integer(i, 6)};
}

OperationRow ReadOperation(const PgResult& r, int i) { return OperationRow{r.Integer(i, 0), r.Text(i, 1)}; }

// Column positions match QB_PG_PAIRING_COLUMNS one to one, so the two must change together.
PairingRequest ReadPairing(const PgResult& r, int i) {
  PairingRequest p;
  p.id = r.Text(i, 0);
  p.account_id = r.Text(i, 1);
  p.session_digest = r.Text(i, 2);
  p.code = r.Text(i, 3);
  p.kind = r.Text(i, 4);
  p.public_key = r.Text(i, 5);
  p.device_info = r.Text(i, 6);
  p.status = r.Text(i, 7);
  p.vault_id = r.Text(i, 8);
  p.payload = r.Text(i, 9);
  p.created = r.Integer(i, 10);
  p.expires = r.Integer(i, 11);
  p.approved_at = r.Integer(i, 12);
  return p;
}

#define QB_PG_PAIRING_COLUMNS \
  "id, account_id, session_digest, code, kind, public_key, device_info, status, vault_id, payload, created, " \
  "expires, approved_at"
// Each caller of Pairings appends its condition to this prefix, so the columns read always match
// ReadPairing.
#define QB_PG_PAIRINGS_WHERE "SELECT " QB_PG_PAIRING_COLUMNS " FROM pairing_requests WHERE "
// A request not expired at $2 and neither cancelled nor used up.
#define QB_PG_LIVE_PAIRING "expires > $2 AND status IN ('pending', 'approved')"

// Drops the rows of a successful statement and keeps only its error.
Status Done(const Result<PgResult>& r) {
  if (!r) return std::unexpected(r.error());
  return {};
}

// The transaction's view of the database, on the connection that runs it.
class PostgresTx : public StoreTx {
 public:
  // Holds only a reference, so the connection must outlive this object, as the lease in RunOnce
  // does.
  explicit PostgresTx(PgConnection& db) : db_(db) {}

  Result<std::optional<Account>> AccountByEmail(const std::string& email) override {
    ASSIGN_OR_RETURN(auto r, db_.Run("SELECT id, email, name, password_hash, created FROM accounts WHERE email = $1",
                                     {email}));
    return OneRow<Account>(r, ReadAccount);
  }

  Result<std::optional<Account>> AccountById(const std::string& id) override {
    ASSIGN_OR_RETURN(auto r, db_.Run("SELECT id, email, name, password_hash, created FROM accounts WHERE id = $1",
                                     {id}));
    return OneRow<Account>(r, ReadAccount);
  }

  Status InsertAccount(const Account& a) override {
    return Done(db_.Run("INSERT INTO accounts (id, email, name, password_hash, created) VALUES ($1, $2, $3, $4, $5)",
                        {a.id, a.email, a.name, a.password_hash, a.created}));
  }

  Status SetPasswordHash(const std::string& account_id, const std::string& hash) override {
    return Done(db_.Run("UPDATE accounts SET password_hash = $1 WHERE id = $2", {hash, account_id}));
  }

  Status DeleteSessionsOf(const std::string& account_id) override {
    return Done(db_.Run("DELETE FROM sessions WHERE account_id = $1", {account_id}));
  }

  // Putting the same code for an email again only moves its expiry, since (email, code_digest) is
  // the primary key.
  Status PutSignInCode(const SignInCode& c) override {
    return Done(db_.Run(
        "INSERT INTO sign_in_codes (email, code_digest, expires) VALUES ($1, $2, $3) "
        "ON CONFLICT (email, code_digest) DO UPDATE SET expires = excluded.expires",
        {c.email, c.code_digest, c.expires}));
  }

  // The comparison is strict, so a code whose expiry equals now is no longer live.
  Result<bool> LiveSignInCode(const std::string& email, const std::string& code_digest, int64_t now) override {
    ASSIGN_OR_RETURN(auto r, db_.Run(
        "SELECT 1 FROM sign_in_codes WHERE email = $1 AND code_digest = $2 AND expires > $3",
        {email, code_digest, now}));
    return r.Rows() > 0;
  }

  Status DeleteSignInCodes(const std::string& email) override {
    return Done(db_.Run("DELETE FROM sign_in_codes WHERE email = $1", {email}));
  }

  // count(*) always yields one row, so row 0 exists even when nothing matches.
  Result<int64_t> CountAttempts(const std::string& bucket, int64_t since) override {
    ASSIGN_OR_RETURN(auto r, db_.Run("SELECT count(*) FROM attempts WHERE bucket = $1 AND at >= $2", {bucket, since}));
    return r.Integer(0, 0);
  }

  Status AddAttempt(const std::string& bucket, int64_t at) override {
    return Done(db_.Run("INSERT INTO attempts (bucket, at) VALUES ($1, $2)", {bucket, at}));
  }

  Status InsertSession(const Session& x) override {
    return Done(db_.Run(
        "INSERT INTO sessions (token_digest, account_id, challenge, device_id, created, expires) "
        "VALUES ($1, $2, $3, $4, $5, $6)",
        {x.token_digest, x.account_id, x.challenge, x.device_id, x.created, x.expires}));
  }

  Result<std::optional<Session>> SessionByDigest(const std::string& digest) override {
    ASSIGN_OR_RETURN(auto r, db_.Run(
        "SELECT token_digest, account_id, challenge, device_id, created, expires FROM sessions "
        "WHERE token_digest = $1",
        {digest}));
    return OneRow<Session>(r, [](const PgResult& s, int i) {
      return Session{s.Text(i, 0), s.Text(i, 1), s.Text(i, 2), s.Text(i, 3), s.Integer(i, 4), s.Integer(i, 5)};
    });
  }

  // An unknown digest updates no row and is not an error.
  Status BindSession(const std::string& digest, const std::string& device_id) override {
    return Done(db_.Run("UPDATE sessions SET device_id = $1 WHERE token_digest = $2", {device_id, digest}));
  }

  Status DeleteSession(const std::string& digest) override {
    return Done(db_.Run("DELETE FROM sessions WHERE token_digest = $1", {digest}));
  }

  // True only when the row is new: a nonce already present inserts nothing, Affected is 0, and the
  // result is false.
  Result<bool> InsertNonce(const std::string& nonce, int64_t at) override {
    ASSIGN_OR_RETURN(auto r, db_.Run("INSERT INTO nonces (nonce, seen) VALUES ($1, $2) ON CONFLICT DO NOTHING",
                                     {nonce, at}));
    return r.Affected() == 1;
  }

  // Each table has its own horizon; the deletes run in order inside the caller's transaction, and
  // the first failure stops the rest.
  Status ForgetExpired(const CleanupHorizons& before) override {
    RETURN_IF_ERROR(Done(db_.Run("DELETE FROM nonces WHERE seen < $1", {before.nonces_seen})));
    RETURN_IF_ERROR(Done(db_.Run("DELETE FROM attempts WHERE at < $1", {before.attempts_made})));
    RETURN_IF_ERROR(Done(db_.Run("DELETE FROM sessions WHERE expires < $1", {before.sessions_expired})));
    RETURN_IF_ERROR(Done(db_.Run("DELETE FROM sign_in_codes WHERE expires < $1", {before.codes_expired})));
    return Done(db_.Run("DELETE FROM pairing_requests WHERE expires < $1", {before.pairings_expired}));
  }

  Result<std::optional<CloudVault>> VaultOf(const std::string& account_id) override {
    ASSIGN_OR_RETURN(auto r, db_.Run(
        "SELECT id, root_key, envelope, epoch, version FROM vaults WHERE account_id = $1", {account_id}));
    return OneRow<CloudVault>(r, [](const PgResult& s, int i) {
      return CloudVault{s.Text(i, 0), s.Text(i, 1), s.Text(i, 2), s.Integer(i, 3), s.Integer(i, 4)};
    });
  }

  Status InsertVault(const std::string& account_id, const CloudVault& v) override {
    return Done(db_.Run(
        "INSERT INTO vaults (account_id, id, root_key, envelope, epoch, version) VALUES ($1, $2, $3, $4, $5, $6)",
        {account_id, v.id, v.root_key, v.envelope, v.epoch, v.version}));
  }

  Status ReplaceEnvelope(const std::string& account_id, const std::string& envelope, int64_t version) override {
    return Done(db_.Run("UPDATE vaults SET envelope = $1, version = $2 WHERE account_id = $3",
                        {envelope, version, account_id}));
  }

  Result<std::optional<Device>> DeviceOf(const std::string& account_id, const std::string& id) override {
    ASSIGN_OR_RETURN(auto r, db_.Run(
        "SELECT id, public_key, name_cipher, certificate, revoked, created, seen FROM devices "
        "WHERE account_id = $1 AND id = $2",
        {account_id, id}));
    return OneRow<Device>(r, ReadDevice);
  }

  // Ordered by created, with id breaking ties, so the listing comes out the same each time.
  Result<std::vector<Device>> DevicesOf(const std::string& account_id) override {
    ASSIGN_OR_RETURN(auto r, db_.Run(
        "SELECT id, public_key, name_cipher, certificate, revoked, created, seen FROM devices "
        "WHERE account_id = $1 ORDER BY created, id",
        {account_id}));
    return Rows<Device>(r, ReadDevice);
  }

  Status PutDevice(const std::string& account_id, const Device& d) override {
    // On conflict, revoked and created keep their stored values, so putting a revoked device again
    // leaves it revoked.
    return Done(db_.Run(
        "INSERT INTO devices (account_id, id, public_key, name_cipher, certificate, revoked, created, seen) "
        "VALUES ($1, $2, $3, $4, $5, $6, $7, $8) ON CONFLICT (account_id, id) DO UPDATE SET "
        "public_key = excluded.public_key, name_cipher = excluded.name_cipher, "
        "certificate = excluded.certificate, seen = excluded.seen",
        {account_id, d.id, d.public_key, d.name_cipher, d.certificate, std::string_view(d.revoked ? "t" : "f"),
         d.created, d.seen}));
  }

  Status SetDeviceName(const std::string& account_id, const std::string& id, const std::string& name) override {
    return Done(db_.Run("UPDATE devices SET name_cipher = $1 WHERE account_id = $2 AND id = $3",
                        {name, account_id, id}));
  }

  // Only the flag is set; the device's sessions are removed separately through
  // DeleteSessionsOfDevice.
  Status RevokeDevice(const std::string& account_id, const std::string& id) override {
    return Done(db_.Run("UPDATE devices SET revoked = TRUE WHERE account_id = $1 AND id = $2", {account_id, id}));
  }

  Status TouchDevice(const std::string& account_id, const std::string& id, int64_t seen) override {
    // The seen < $1 condition keeps the timestamp from moving backwards: with 500 stored, a touch
    // at 400 changes nothing and a touch at 600 sets it.
    return Done(db_.Run("UPDATE devices SET seen = $1 WHERE account_id = $2 AND id = $3 AND seen < $1",
                        {seen, account_id, id}));
  }

  Status DeleteSessionsOfDevice(const std::string& account_id, const std::string& id) override {
    return Done(db_.Run("DELETE FROM sessions WHERE account_id = $1 AND device_id = $2", {account_id, id}));
  }

  // NO KEY UPDATE: the lock AppendOperation's update takes, which leaves
  // rows of other tables that refer to the account free to be added.
  Status LockAccount(const std::string& account_id) override {
    // An unknown account yields no row and no error, and so no lock.
    return Done(db_.Run("SELECT 1 FROM accounts WHERE id = $1 FOR NO KEY UPDATE", {account_id}));
  }

  Result<std::optional<OperationRow>> OperationByPacket(const std::string& account_id,
                                                        const std::string& packet_id) override {
    ASSIGN_OR_RETURN(auto r, db_.Run("SELECT cursor, packet FROM operations WHERE account_id = $1 AND packet_id = $2",
                                     {account_id, packet_id}));
    return OneRow<OperationRow>(r, ReadOperation);
  }

  Result<int64_t> AppendOperation(const std::string& account_id, const std::string& packet_id,
                                  const std::string& device_id, const std::string& packet, int64_t at) override {
    // The update locks the account row until this transaction ends: a
    // concurrent append of the account waits for it (and, when serialisable,
    // runs again) and then takes the next cursor. Cursor n is therefore
    // committed before cursor n + 1 exists, and a reader paging "after my
    // cursor" never passes a row that is still to commit.
    ASSIGN_OR_RETURN(auto next, db_.Run(
        "UPDATE accounts SET last_cursor = last_cursor + 1 WHERE id = $1 RETURNING last_cursor", {account_id}));
    // No row means the account id is unknown, and nothing has been inserted.
    if (next.Rows() != 1) return Fail("account not found");
    // Example: a last_cursor of 7 becomes 8, and the operation is stored under cursor 8.
    const int64_t cursor = next.Integer(0, 0);
    // A packet_id the account has already used breaks the UNIQUE constraint and fails the
    // statement; the caller's rollback then undoes the cursor increment as well.
    RETURN_IF_ERROR(Done(db_.Run(
        "INSERT INTO operations (account_id, cursor, packet_id, device_id, packet, created) "
        "VALUES ($1, $2, $3, $4, $5, $6)",
        {account_id, cursor, packet_id, device_id, packet, at})));
    return cursor;
  }

  Result<std::vector<OperationRow>> OperationsAfter(const std::string& account_id, int64_t cursor,
                                                    int64_t limit) override {
    // The comparison is strict, so passing cursor 8 returns rows from cursor 9 on, in cursor
    // order, at most limit of them.
    ASSIGN_OR_RETURN(auto r, db_.Run(
        "SELECT cursor, packet FROM operations WHERE account_id = $1 AND cursor > $2 ORDER BY cursor LIMIT $3",
        {account_id, cursor, limit}));
    return Rows<OperationRow>(r, ReadOperation);
  }

  Result<int64_t> HeadCursor(const std::string& account_id) override {
    ASSIGN_OR_RETURN(auto r, db_.Run("SELECT last_cursor FROM accounts WHERE id = $1", {account_id}));
    // An unknown account reads as head cursor 0.
    return r.Rows() == 1 ? r.Integer(0, 0) : 0;
  }

  Result<std::optional<Chunk>> ChunkOf(const std::string& account_id, const std::string& id) override {
    ASSIGN_OR_RETURN(auto r, db_.Run(
        "SELECT id, size, digest, stored, named, created FROM chunks WHERE account_id = $1 AND id = $2",
        {account_id, id}));
    return OneRow<Chunk>(r, [](const PgResult& s, int i) {
      // stored and named arrive as the text t or f, like every boolean read here.
      return Chunk{s.Text(i, 0), s.Integer(i, 1), s.Text(i, 2), s.Text(i, 3) == "t", s.Text(i, 4) == "t",
                   s.Integer(i, 5)};
    });
  }

  Status PutChunk(const std::string& account_id, const Chunk& c, int64_t at) override {
    // named is left out of the conflict update, so a chunk already named stays named; the
    // chunk_usage trigger moves its size between the pending and stored totals.
    return Done(db_.Run(
        "INSERT INTO chunks (account_id, id, size, digest, stored, created) VALUES ($1, $2, $3, $4, $5, $6) "
        "ON CONFLICT (account_id, id) DO UPDATE SET size = excluded.size, digest = excluded.digest, "
        "stored = excluded.stored, created = excluded.created",
        {account_id, c.id, c.size, c.digest, std::string_view(c.stored ? "t" : "f"), at}));
  }

  // The update holds the row's lock until the transaction ends; at READ
  // COMMITTED it waits for a concurrent writer of the row and then reads
  // "stored" as that one left it.
  Result<bool> NameStoredChunk(const std::string& account_id, const std::string& id) override {
    // Only a stored chunk is named: Affected is 1 when it was, and 0 when the chunk is missing or
    // not yet stored.
    ASSIGN_OR_RETURN(auto r, db_.Run("UPDATE chunks SET named = TRUE WHERE account_id = $1 AND id = $2 AND stored",
                                     {account_id, id}));
    return r.Affected() == 1;
  }

  Result<AccountUsage> UsageOf(const std::string& account_id) override {
    ASSIGN_OR_RETURN(auto r, db_.Run(
        "SELECT stored_bytes, stored_chunks, pending_bytes, pending_chunks, operation_day, day_operations "
        "FROM account_usage WHERE account_id = $1",
        {account_id}));
    // An account without a usage row reads as a default AccountUsage; the triggers create the row
    // on its first chunk or operation.
    if (r.Rows() == 0) return AccountUsage{};
    return AccountUsage{r.Integer(0, 0), r.Integer(0, 1), r.Integer(0, 2),
                        r.Integer(0, 3), r.Integer(0, 4), r.Integer(0, 5)};
  }

// Unused means a reservation never stored and older than $1, or a chunk stored but never named and
// older than $2. Example with $1 = 1000 and $2 = 500: an unstored chunk created at 900 and a
// stored, unnamed chunk created at 400 both qualify.
#define QB_PG_UNUSED_CHUNK "((NOT stored AND created < $1) OR (stored AND NOT named AND created < $2))"

  Result<std::vector<ChunkKey>> UnusedChunks(const ChunkHorizons& before, int64_t limit) override {
    ASSIGN_OR_RETURN(auto r, db_.Run(
        "SELECT account_id, id FROM chunks WHERE NOT named AND " QB_PG_UNUSED_CHUNK " LIMIT $3",
        {before.reservations_made, before.unnamed_stored, limit}));
    return Rows<ChunkKey>(r, [](const PgResult& s, int i) { return ChunkKey{s.Text(i, 0), s.Text(i, 1)}; });
  }

  // The unused test is repeated inside the DELETE, so a chunk whose state changed after
  // UnusedChunks listed it is deleted only if it still qualifies; false means it no longer did or
  // was already gone.
  Result<bool> RemoveUnusedChunk(const ChunkKey& chunk, const ChunkHorizons& before) override {
    ASSIGN_OR_RETURN(auto r, db_.Run(
        "DELETE FROM chunks WHERE NOT named AND " QB_PG_UNUSED_CHUNK " AND account_id = $3 AND id = $4",
        {before.reservations_made, before.unnamed_stored, chunk.account_id, chunk.id}));
    return r.Affected() == 1;
  }

#undef QB_PG_UNUSED_CHUNK

  Status InsertPairing(const PairingRequest& p) override {
    return Done(db_.Run(
        "INSERT INTO pairing_requests (" QB_PG_PAIRING_COLUMNS
        ") VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13)",
        {p.id, p.account_id, p.session_digest, p.code, p.kind, p.public_key, p.device_info, p.status, p.vault_id,
         p.payload, p.created, p.expires, p.approved_at}));
  }

  Result<std::optional<PairingRequest>> PairingById(const std::string& id) override {
    // id is the primary key, so First sees at most one request.
    ASSIGN_OR_RETURN(auto found, Pairings(QB_PG_PAIRINGS_WHERE "id = $1", {id}));
    return First(std::move(found));
  }

  Result<std::optional<PairingRequest>> LivePairingByCode(const std::string& code, int64_t now) override {
    ASSIGN_OR_RETURN(auto found, Pairings(QB_PG_PAIRINGS_WHERE "code = $1 AND " QB_PG_LIVE_PAIRING " LIMIT 1",
                                          {code, now}));
    return First(std::move(found));
  }

  Result<std::vector<PairingRequest>> LivePairingsOf(const std::string& account_id, int64_t now) override {
    // Oldest first, by created.
    return Pairings(QB_PG_PAIRINGS_WHERE "account_id = $1 AND " QB_PG_LIVE_PAIRING " ORDER BY created",
                    {account_id, now});
  }

  Result<std::vector<PairingRequest>> PairingsOfSession(const std::string& account_id,
                                                        const std::string& session_digest) override {
    // Unlike the other lookups, this one also returns expired, cancelled and used requests.
    return Pairings(QB_PG_PAIRINGS_WHERE "account_id = $1 AND session_digest = $2", {account_id, session_digest});
  }

  // Only status, payload, approved_at and expires change; the other columns stay as inserted.
  Status UpdatePairing(const PairingRequest& p) override {
    return Done(db_.Run(
        "UPDATE pairing_requests SET status = $1, payload = $2, approved_at = $3, expires = $4 WHERE id = $5",
        {p.status, p.payload, p.approved_at, p.expires, p.id}));
  }

  Status AddEvent(const std::string& account_id, const std::string& kind, const std::string& device_id,
                  int64_t at) override {
    return Done(db_.Run("INSERT INTO events (account_id, kind, device_id, created) VALUES ($1, $2, $3, $4)",
                        {account_id, kind, device_id, at}));
  }

  // Newest first, by the generated identity id rather than by created.
  Result<std::vector<Event>> EventsOf(const std::string& account_id, int64_t limit) override {
    ASSIGN_OR_RETURN(auto r, db_.Run(
        "SELECT id, kind, device_id, created FROM events WHERE account_id = $1 ORDER BY id DESC LIMIT $2",
        {account_id, limit}));
    return Rows<Event>(r, [](const PgResult& s, int i) {
      return Event{s.Integer(i, 0), s.Text(i, 1), s.Text(i, 2), s.Integer(i, 3)};
    });
  }

  Status InsertDeletionRequest(const std::string& account_id, const DeletionRequest& d) override {
    return Done(db_.Run("INSERT INTO deletion_requests (id, account_id, state, created) VALUES ($1, $2, $3, $4)",
                        {d.id, account_id, d.state, d.created}));
  }

 private:
  // The requests a statement starting with QB_PG_PAIRINGS_WHERE selects.
  Result<std::vector<PairingRequest>> Pairings(const char* sql, std::initializer_list<PgParam> params) {
    ASSIGN_OR_RETURN(auto r, db_.Run(sql, params));
    return Rows<PairingRequest>(r, ReadPairing);
  }

  PgConnection& db_;
};

// The answer to a request whose transaction could not reach the server or
// kept losing conflicts: the client tries again later.
Error Unavailable(const Error& cause) { return Refuse(503, codes::kTryLater).Wrap(cause.text()); }

}  // namespace

// The store is returned only after Migrate succeeds; on failure the partly built store is
// destroyed and the error is returned.
Result<std::unique_ptr<PostgresStore>> PostgresStore::Open(const std::string& url, int connections,
                                                          Metrics* metrics) {
  std::unique_ptr<PostgresStore> store(new PostgresStore(url, connections, metrics));
  RETURN_IF_ERROR(store->Migrate());
  return store;
}

Status PostgresStore::Transact(const std::function<Status(StoreTx&)>& body, Durability durability,
                               Isolation isolation) {
  // One generator per thread, seeded once, so concurrent retries draw their pauses without sharing
  // state.
  thread_local std::minstd_rand jitter(std::random_device{}());
  for (int attempt = 1;; ++attempt) {
    Status result = RunOnce(body, durability, isolation);
    // Success, and any error other than a serialisation conflict, ends the loop at once; only
    // conflicts run the body again in a fresh transaction, so the body must tolerate running
    // several times.
    if (result || !result.error().Is(SerializationFailure())) return result;
    // After kMaxAttempts conflicts, the last one is reported as try-later.
    if (attempt == kMaxAttempts) return std::unexpected(Unavailable(result.error()));
    if (metrics_ != nullptr) metrics_->CountRetry();
    // Spread the runs that collided so they do not collide again: a pause
    // drawn up to a bound that doubles with each attempt, from a tenth of a
    // millisecond to kMaxRetryPause.
    const int64_t bound = std::min<int64_t>(kFirstRetryPause.count() << std::min(attempt - 1, 16),
                                            kMaxRetryPause.count());
    // The shift stops at 16 so that a large attempt number cannot overflow before the cap applies.
    // Example: on attempt 3 the bound is 400, so the pause is drawn from 0 to 400 microseconds
    // inclusive.
    std::this_thread::sleep_for(std::chrono::microseconds(static_cast<int64_t>(jitter() % (bound + 1))));
  }
}

// Runs the body once, in its own transaction on one leased connection; the connection goes back to
// the pool when the lease ends on return.
Status PostgresStore::RunOnce(const std::function<Status(StoreTx&)>& body, Durability durability,
                              Isolation isolation) {
  auto lease = pool_.Acquire();
  if (!lease) return std::unexpected(Unavailable(lease.error()));
  PgConnection* conn = &**lease;
  std::string begin = isolation == Isolation::kSerializable ? "BEGIN ISOLATION LEVEL SERIALIZABLE"
                                                            : "BEGIN ISOLATION LEVEL READ COMMITTED";
  // SET LOCAL lasts only until this transaction ends, so the relaxed commit does not carry over to
  // the next user of the pooled connection.
  if (durability == Durability::kRelaxed) begin += "; SET LOCAL synchronous_commit = off";
  Status begun = conn->Exec(begin);
  if (!begun && conn->Broken()) {
    // An idle connection the server dropped (a restart): nothing of the
    // body ran yet, so a new connection may simply take over.
    if (Status again = lease->Reconnect(); !again) return std::unexpected(Unavailable(again.error()));
    // The pointer is read again because Reconnect replaced the connection object the old pointer
    // referred to.
    conn = &**lease;
    begun = conn->Exec(begin);
  }
  // A begin failure that is not about reaching the server passes through unchanged.
  if (!begun) return std::unexpected(begun.error().Is(StoreUnavailable()) ? Unavailable(begun.error()) : begun.error());
  PostgresTx tx(*conn);
  Status result;
  // An exception from the body rolls back before it propagates, so the connection does not return
  // to the pool inside an open transaction.
  try {
    result = body(tx);
  } catch (...) {
    (void)conn->Exec("ROLLBACK");
    throw;
  }
  if (!result) {
    (void)conn->Exec("ROLLBACK");
  } else {
    // A commit that fails can still be a serialisation conflict, found
    // only now; that run leaves nothing and runs again.
    result = conn->Exec("COMMIT");
    // The ROLLBACK after a failed COMMIT makes sure no transaction stays open on the connection;
    // its own status is ignored.
    if (!result) (void)conn->Exec("ROLLBACK");
  }
  // A serialisation conflict is returned as it is so that Transact can run it again; only errors
  // from a lost server become try-later here.
  if (!result && result.error().Is(StoreUnavailable())) return std::unexpected(Unavailable(result.error()));
  return result;
}

namespace {

// The first key of every chunk lock (advisory locks of two 32-bit keys are
// apart from those of one 64-bit key, such as the migrations' lock).
constexpr int64_t kChunkLockClass = 0x51424348;

// Held on its lease's connection until let go; a connection that broke
// meanwhile took the lock with it on the server's side.
class PgChunkLock : public StoreLock {
 public:
  // Owning the lease keeps this connection out of its pool while the lock is held, because an
  // advisory lock belongs to the session.
  PgChunkLock(PgPool::Lease lease, int64_t key) : lease_(std::move(lease)), key_(key) {}
  ~PgChunkLock() override {
    // Unlocks with the same two keys used to lock; a broken connection is skipped because the
    // server released the lock when the session ended.
    if (!lease_->Broken()) (void)lease_->Run("SELECT pg_advisory_unlock($1, $2)", {kChunkLockClass, key_});
  }

 private:
  PgPool::Lease lease_;
  const int64_t key_;
};

}  // namespace

// Holding the lock ties up one connection of lock_pool_ until the returned object is destroyed.
Result<std::unique_ptr<StoreLock>> PostgresStore::LockChunk(std::string_view chunk_id) {
  auto lease = lock_pool_.Acquire();
  if (!lease) return std::unexpected(Unavailable(lease.error()));
  // Ids that share a key only wait for each other.
  // The same in every build of every instance, unlike std::hash.
  const std::string digest = qb::Sha256Hex(chunk_id);
  uint32_t bits = 0;
  // The first eight hex digits of the SHA-256 give 32 bits. The cast to int32_t keeps those bits
  // but turns values of 2^31 and above negative, to fit the signed key of the two-key form; for
  // example, a digest starting 80000000 gives the key -2147483648.
  std::from_chars(digest.data(), digest.data() + 8, bits, 16);
  const auto key = static_cast<int32_t>(bits);
  // The call returns only once this session holds the lock for the key.
  auto locked = (*lease)->Run("SELECT pg_advisory_lock($1, $2)", {kChunkLockClass, int64_t{key}});
  if (!locked) return std::unexpected(Unavailable(locked.error()));
  // The same key is kept so that the destructor unlocks exactly what was locked.
  return std::make_unique<PgChunkLock>(std::move(*lease), key);
}

// Runs in autocommit on its own leased connection, outside any Transact; writing an id again
// replaces its bytes.
Status PostgresChunkStore::Write(const std::string& account_id, const std::string& id, std::string_view bytes) {
  ASSIGN_OR_RETURN(PgPool::Lease conn, pool_.Acquire());
  // PgBytes sends the bytes in binary format, so any byte values pass through unchanged.
  return Done(conn->Run(
      "INSERT INTO chunk_bytes (account_id, id, bytes) VALUES ($1, $2, $3) "
      "ON CONFLICT (account_id, id) DO UPDATE SET bytes = excluded.bytes",
      {account_id, id, PgBytes{bytes}}));
}

Result<std::string> PostgresChunkStore::Read(const std::string& account_id, const std::string& id, int64_t max) {
  ASSIGN_OR_RETURN(PgPool::Lease conn, pool_.Acquire());
  // A binary result delivers the bytea column as raw bytes rather than its escaped text form, and
  // Text then copies them by length.
  ASSIGN_OR_RETURN(auto r, conn->Run("SELECT bytes FROM chunk_bytes WHERE account_id = $1 AND id = $2",
                                     {account_id, id}, /*binary_result=*/true));
  // A missing row becomes a file-not-found error that carries account_id/id and ENOENT.
  if (r.Rows() == 0) return std::unexpected(Error::File("chunk not found", account_id + "/" + id, ENOENT));
  std::string bytes = r.Text(0, 0);
  // max is the size the caller expects: more bytes than that is an error, while fewer pass.
  if (static_cast<int64_t>(bytes.size()) > max) return Fail("chunk larger than recorded");
  return bytes;
}

Status PostgresChunkStore::Remove(const std::string& account_id, const std::string& id) {
  ASSIGN_OR_RETURN(PgPool::Lease conn, pool_.Acquire());
  // Removing an id that has no stored bytes deletes nothing and is not an error.
  return Done(conn->Run("DELETE FROM chunk_bytes WHERE account_id = $1 AND id = $2", {account_id, id}));
}

}  // namespace qb::cloud
