#include "cloud/sqlite_store.h"

namespace qb::cloud {
namespace {

// Reads rows of one statement into records with `read`.
template <typename T, typename Read>
Result<std::vector<T>> Rows(SqliteStatement& stmt, Read read) {
  // Steps until SQLite reports done, converting each row with read while the statement sits on it;
  // a step error drops the rows read so far and returns the error.
  std::vector<T> out;
  while (true) {
    ASSIGN_OR_RETURN(bool row, stmt.Step());
    if (!row) return out;
    out.push_back(read(stmt));
  }
}

// Steps once only: a second matching row stays unread until the wrapper's destructor resets the
// statement, and an empty result gives an empty optional rather than an error.
template <typename T, typename Read>
Result<std::optional<T>> OneRow(SqliteStatement& stmt, Read read) {
  ASSIGN_OR_RETURN(bool row, stmt.Step());
  if (!row) return std::optional<T>();
  return std::optional<T>(read(stmt));
}

// Column positions must match the SELECT lists of AccountByEmail and AccountById: id, email, name,
// password_hash, created.
Account ReadAccount(const SqliteStatement& s) {
  return Account{s.Text(0), s.Text(1), s.Text(2), s.Text(3), s.Integer(4)};
}

// Expects id, public_key, name_cipher, certificate, revoked, created, seen, as selected by
// DeviceOf and DevicesOf; revoked becomes a bool by comparison with zero.
Device ReadDevice(const SqliteStatement& s) {
  return Device{s.Text(0), s.Text(1), s.Text(2), s.Text(3), s.Integer(4) != 0, s.Integer(5), s.Integer(6)};
}

// Reads by position in the order QB_PAIRING_COLUMNS lists them, so a change to that macro must be
// mirrored here and in BindPairing.
PairingRequest ReadPairing(const SqliteStatement& s) {
  PairingRequest p;
  p.id = s.Text(0);
  p.account_id = s.Text(1);
  p.session_digest = s.Text(2);
  p.code = s.Text(3);
  p.kind = s.Text(4);
  p.public_key = s.Text(5);
  p.device_info = s.Text(6);
  p.status = s.Text(7);
  p.vault_id = s.Text(8);
  p.payload = s.Text(9);
  p.created = s.Integer(10);
  p.expires = s.Integer(11);
  p.approved_at = s.Integer(12);
  return p;
}

// Shared by every pairing query and by InsertPairing, whose 13 placeholders line up with these 13
// columns.
#define QB_PAIRING_COLUMNS \
  "id, account_id, session_digest, code, kind, public_key, device_info, status, vault_id, payload, created, " \
  "expires, approved_at"

// The transaction's view of the database; callers hold the store's mutex.
class SqliteTx : public StoreTx {
 public:
  // Holds only a reference: the tx lives on RunBatch's stack inside the open transaction, and each
  // method prepares from db_'s cache, dropping its wrapper on return.
  explicit SqliteTx(SqliteDb& db) : db_(db) {}

  Result<std::optional<Account>> AccountByEmail(const std::string& email) override {
    ASSIGN_OR_RETURN(auto s, db_.Prepare("SELECT id, email, name, password_hash, created FROM accounts WHERE email = ?"));
    s.Bind(1, email);
    return OneRow<Account>(s, ReadAccount);
  }

  Result<std::optional<Account>> AccountById(const std::string& id) override {
    ASSIGN_OR_RETURN(auto s, db_.Prepare("SELECT id, email, name, password_hash, created FROM accounts WHERE id = ?"));
    s.Bind(1, id);
    return OneRow<Account>(s, ReadAccount);
  }

  Status InsertAccount(const Account& a) override {
    ASSIGN_OR_RETURN(auto s, db_.Prepare(
        "INSERT INTO accounts (id, email, name, password_hash, created) VALUES (?, ?, ?, ?, ?)"));
    // A repeated email or id breaks the UNIQUE or primary-key constraint, and Run returns that
    // error.
    s.Bind(1, a.id).Bind(2, a.email).Bind(3, a.name).Bind(4, a.password_hash).Bind(5, a.created);
    return s.Run();
  }

  Status SetPasswordHash(const std::string& account_id, const std::string& hash) override {
    ASSIGN_OR_RETURN(auto s, db_.Prepare("UPDATE accounts SET password_hash = ? WHERE id = ?"));
    s.Bind(1, hash).Bind(2, account_id);
    return s.Run();
  }

  Status DeleteSessionsOf(const std::string& account_id) override {
    ASSIGN_OR_RETURN(auto s, db_.Prepare("DELETE FROM sessions WHERE account_id = ?"));
    s.Bind(1, account_id);
    return s.Run();
  }

  Status PutSignInCode(const SignInCode& c) override {
    ASSIGN_OR_RETURN(auto s, db_.Prepare(
        "INSERT OR REPLACE INTO sign_in_codes (email, code_digest, expires) VALUES (?, ?, ?)"));
    s.Bind(1, c.email).Bind(2, c.code_digest).Bind(3, c.expires);
    return s.Run();
  }

  Result<bool> LiveSignInCode(const std::string& email, const std::string& code_digest, int64_t now) override {
    ASSIGN_OR_RETURN(auto s, db_.Prepare(
        "SELECT 1 FROM sign_in_codes WHERE email = ? AND code_digest = ? AND expires > ?"));
    s.Bind(1, email).Bind(2, code_digest).Bind(3, now);
    // Step's true or false is the answer; expires must be strictly after now, so a code expiring
    // exactly at now is no longer live.
    return s.Step();
  }

  Status DeleteSignInCodes(const std::string& email) override {
    // Removes every code of the address, live or expired.
    ASSIGN_OR_RETURN(auto s, db_.Prepare("DELETE FROM sign_in_codes WHERE email = ?"));
    s.Bind(1, email);
    return s.Run();
  }

  Result<int64_t> CountAttempts(const std::string& bucket, int64_t since) override {
    ASSIGN_OR_RETURN(auto s, db_.Prepare("SELECT count(*) FROM attempts WHERE bucket = ? AND at >= ?"));
    s.Bind(1, bucket).Bind(2, since);
    ASSIGN_OR_RETURN(bool row, s.Step());
    // count(*) always yields one row, so the zero fallback covers only a missing row; since is
    // inclusive, so an attempt made exactly at since is counted.
    return row ? s.Integer(0) : 0;
  }

  Status AddAttempt(const std::string& bucket, int64_t at) override {
    ASSIGN_OR_RETURN(auto s, db_.Prepare("INSERT INTO attempts (bucket, at) VALUES (?, ?)"));
    s.Bind(1, bucket).Bind(2, at);
    return s.Run();
  }

  Status InsertSession(const Session& x) override {
    ASSIGN_OR_RETURN(auto s, db_.Prepare(
        "INSERT INTO sessions (token_digest, account_id, challenge, device_id, created, expires) "
        "VALUES (?, ?, ?, ?, ?, ?)"));
    s.Bind(1, x.token_digest).Bind(2, x.account_id).Bind(3, x.challenge).Bind(4, x.device_id);
    s.Bind(5, x.created).Bind(6, x.expires);
    return s.Run();
  }

  Result<std::optional<Session>> SessionByDigest(const std::string& digest) override {
    ASSIGN_OR_RETURN(auto s, db_.Prepare(
        "SELECT token_digest, account_id, challenge, device_id, created, expires FROM sessions "
        "WHERE token_digest = ?"));
    s.Bind(1, digest);
    return OneRow<Session>(s, [](const SqliteStatement& r) {
      return Session{r.Text(0), r.Text(1), r.Text(2), r.Text(3), r.Integer(4), r.Integer(5)};
    });
  }

  Status BindSession(const std::string& digest, const std::string& device_id) override {
    ASSIGN_OR_RETURN(auto s, db_.Prepare("UPDATE sessions SET device_id = ? WHERE token_digest = ?"));
    s.Bind(1, device_id).Bind(2, digest);
    return s.Run();
  }

  Status DeleteSession(const std::string& digest) override {
    ASSIGN_OR_RETURN(auto s, db_.Prepare("DELETE FROM sessions WHERE token_digest = ?"));
    s.Bind(1, digest);
    return s.Run();
  }

  Result<bool> InsertNonce(const std::string& nonce, int64_t at) override {
    // OR IGNORE turns a repeat into a no-op, so Changes() is 1 only for a nonce not yet stored:
    // true means fresh, false means it was seen before.
    ASSIGN_OR_RETURN(auto s, db_.Prepare("INSERT OR IGNORE INTO nonces (nonce, seen) VALUES (?, ?)"));
    s.Bind(1, nonce).Bind(2, at);
    RETURN_IF_ERROR(s.Run());
    return s.Changes() == 1;
  }

  Status ForgetExpired(const CleanupHorizons& before) override {
    // Each horizon is exclusive: a row whose time equals it survives this pass. The deletions run
    // in this order and stop at the first error, which RunBatch then undoes back to the request's
    // savepoint.
    const std::pair<const char*, int64_t> deletions[] = {
        {"DELETE FROM nonces WHERE seen < ?", before.nonces_seen},
        {"DELETE FROM attempts WHERE at < ?", before.attempts_made},
        {"DELETE FROM sessions WHERE expires < ?", before.sessions_expired},
        {"DELETE FROM sign_in_codes WHERE expires < ?", before.codes_expired},
        {"DELETE FROM pairing_requests WHERE expires < ?", before.pairings_expired},
    };
    for (const auto& [sql, horizon] : deletions) {
      // sql points into string literals with fixed addresses, so the cache keeps one statement per
      // deletion across calls.
      ASSIGN_OR_RETURN(auto s, db_.Prepare(sql));
      s.Bind(1, horizon);
      RETURN_IF_ERROR(s.Run());
    }
    return {};
  }

  Result<std::optional<CloudVault>> VaultOf(const std::string& account_id) override {
    ASSIGN_OR_RETURN(auto s, db_.Prepare(
        "SELECT id, root_key, envelope, epoch, version FROM vaults WHERE account_id = ?"));
    s.Bind(1, account_id);
    return OneRow<CloudVault>(s, [](const SqliteStatement& r) {
      return CloudVault{r.Text(0), r.Text(1), r.Text(2), r.Integer(3), r.Integer(4)};
    });
  }

  Status InsertVault(const std::string& account_id, const CloudVault& v) override {
    ASSIGN_OR_RETURN(auto s, db_.Prepare(
        "INSERT INTO vaults (account_id, id, root_key, envelope, epoch, version) VALUES (?, ?, ?, ?, ?, ?)"));
    // account_id is the primary key of vaults, so a second vault for one account fails here.
    s.Bind(1, account_id).Bind(2, v.id).Bind(3, v.root_key).Bind(4, v.envelope).Bind(5, v.epoch).Bind(6, v.version);
    return s.Run();
  }

  Status ReplaceEnvelope(const std::string& account_id, const std::string& envelope, int64_t version) override {
    // epoch, id and root_key are left as they were; an unknown account matches no row and still
    // succeeds.
    ASSIGN_OR_RETURN(auto s, db_.Prepare("UPDATE vaults SET envelope = ?, version = ? WHERE account_id = ?"));
    s.Bind(1, envelope).Bind(2, version).Bind(3, account_id);
    return s.Run();
  }

  Result<std::optional<Device>> DeviceOf(const std::string& account_id, const std::string& id) override {
    ASSIGN_OR_RETURN(auto s, db_.Prepare(
        "SELECT id, public_key, name_cipher, certificate, revoked, created, seen FROM devices "
        "WHERE account_id = ? AND id = ?"));
    s.Bind(1, account_id).Bind(2, id);
    return OneRow<Device>(s, ReadDevice);
  }

  Result<std::vector<Device>> DevicesOf(const std::string& account_id) override {
    // Ordered by creation time, with id breaking ties, so the order is stable between calls.
    ASSIGN_OR_RETURN(auto s, db_.Prepare(
        "SELECT id, public_key, name_cipher, certificate, revoked, created, seen FROM devices "
        "WHERE account_id = ? ORDER BY created, id"));
    s.Bind(1, account_id);
    return Rows<Device>(s, ReadDevice);
  }

  Status PutDevice(const std::string& account_id, const Device& d) override {
    // On a repeat of (account_id, id), the key, name, certificate and seen are replaced, but
    // revoked and created keep their stored values, so registering again cannot undo RevokeDevice.
    ASSIGN_OR_RETURN(auto s, db_.Prepare(
        "INSERT INTO devices (account_id, id, public_key, name_cipher, certificate, revoked, created, seen) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?) ON CONFLICT (account_id, id) DO UPDATE SET "
        "public_key = excluded.public_key, name_cipher = excluded.name_cipher, "
        "certificate = excluded.certificate, seen = excluded.seen"));
    s.Bind(1, account_id).Bind(2, d.id).Bind(3, d.public_key).Bind(4, d.name_cipher).Bind(5, d.certificate);
    // The bool is written as 0 or 1 through the int64_t overload.
    s.Bind(6, int64_t{d.revoked ? 1 : 0}).Bind(7, d.created).Bind(8, d.seen);
    return s.Run();
  }

  Status SetDeviceName(const std::string& account_id, const std::string& id, const std::string& name) override {
    ASSIGN_OR_RETURN(auto s, db_.Prepare("UPDATE devices SET name_cipher = ? WHERE account_id = ? AND id = ?"));
    s.Bind(1, name).Bind(2, account_id).Bind(3, id);
    return s.Run();
  }

  Status RevokeDevice(const std::string& account_id, const std::string& id) override {
    ASSIGN_OR_RETURN(auto s, db_.Prepare("UPDATE devices SET revoked = 1 WHERE account_id = ? AND id = ?"));
    s.Bind(1, account_id).Bind(2, id);
    return s.Run();
  }

  Status TouchDevice(const std::string& account_id, const std::string& id, int64_t seen) override {
    // The seen < ? guard only moves seen forward: with 500 stored, a call with 400 changes
    // nothing, while a call with 600 writes 600.
    ASSIGN_OR_RETURN(auto s, db_.Prepare("UPDATE devices SET seen = ? WHERE account_id = ? AND id = ? AND seen < ?"));
    s.Bind(1, seen).Bind(2, account_id).Bind(3, id).Bind(4, seen);
    return s.Run();
  }

  Status DeleteSessionsOfDevice(const std::string& account_id, const std::string& id) override {
    ASSIGN_OR_RETURN(auto s, db_.Prepare("DELETE FROM sessions WHERE account_id = ? AND device_id = ?"));
    s.Bind(1, account_id).Bind(2, id);
    return s.Run();
  }

  Result<std::optional<OperationRow>> OperationByPacket(const std::string& account_id,
                                                        const std::string& packet_id) override {
    ASSIGN_OR_RETURN(auto s, db_.Prepare(
        "SELECT cursor, packet FROM operations WHERE account_id = ? AND packet_id = ?"));
    s.Bind(1, account_id).Bind(2, packet_id);
    return OneRow<OperationRow>(s, [](const SqliteStatement& r) { return OperationRow{r.Integer(0), r.Text(1)}; });
  }

  // Write transactions run one at a time here; none waits for another.
  Status LockAccount(const std::string& account_id) override {
    (void)account_id;
    // Succeeds for any id, known or not; nothing is locked here.
    return {};
  }

  Result<int64_t> AppendOperation(const std::string& account_id, const std::string& packet_id,
                                  const std::string& device_id, const std::string& packet, int64_t at) override {
    // The cursor comes from the account row inside this transaction, so two
    // posts can never share one and the log never has gaps that close later.
    ASSIGN_OR_RETURN(auto next, db_.Prepare(
        "UPDATE accounts SET last_cursor = last_cursor + 1 WHERE id = ? RETURNING last_cursor"));
    next.Bind(1, account_id);
    ASSIGN_OR_RETURN(bool row, next.Step());
    // No row means no account matched, so no cursor was taken.
    if (!row) return Fail("account not found");
    // Example: last_cursor 7 becomes 8, and 8 is the cursor of the new operation.
    const int64_t cursor = next.Integer(0);
    // Steps the UPDATE to its end before the INSERT runs; with id the primary key there is no
    // second row.
    ASSIGN_OR_RETURN(bool more, next.Step());
    (void)more;
    ASSIGN_OR_RETURN(auto s, db_.Prepare(
        "INSERT INTO operations (account_id, cursor, packet_id, device_id, packet, created) "
        "VALUES (?, ?, ?, ?, ?, ?)"));
    s.Bind(1, account_id).Bind(2, cursor).Bind(3, packet_id).Bind(4, device_id).Bind(5, packet).Bind(6, at);
    // If the INSERT fails, for instance on a repeated packet_id, RunBatch's rollback to the
    // request's savepoint also undoes the last_cursor bump above.
    RETURN_IF_ERROR(s.Run());
    return cursor;
  }

  Result<std::vector<OperationRow>> OperationsAfter(const std::string& account_id, int64_t cursor,
                                                    int64_t limit) override {
    ASSIGN_OR_RETURN(auto s, db_.Prepare(
        "SELECT cursor, packet FROM operations WHERE account_id = ? AND cursor > ? ORDER BY cursor LIMIT ?"));
    // cursor is exclusive and limit caps the page: with cursors 1 to 10 stored, cursor 4 and limit
    // 3 return 5, 6 and 7.
    s.Bind(1, account_id).Bind(2, cursor).Bind(3, limit);
    return Rows<OperationRow>(s, [](const SqliteStatement& r) { return OperationRow{r.Integer(0), r.Text(1)}; });
  }

  Result<int64_t> HeadCursor(const std::string& account_id) override {
    ASSIGN_OR_RETURN(auto s, db_.Prepare("SELECT last_cursor FROM accounts WHERE id = ?"));
    s.Bind(1, account_id);
    ASSIGN_OR_RETURN(bool row, s.Step());
    // An unknown account reads as 0, the same as an account with no operations.
    return row ? s.Integer(0) : 0;
  }

  Result<std::optional<Chunk>> ChunkOf(const std::string& account_id, const std::string& id) override {
    ASSIGN_OR_RETURN(auto s, db_.Prepare(
        "SELECT id, size, digest, stored, named, created FROM chunks WHERE account_id = ? AND id = ?"));
    s.Bind(1, account_id).Bind(2, id);
    return OneRow<Chunk>(s, [](const SqliteStatement& r) {
      return Chunk{r.Text(0), r.Integer(1), r.Text(2), r.Integer(3) != 0, r.Integer(4) != 0, r.Integer(5)};
    });
  }

  Status PutChunk(const std::string& account_id, const Chunk& c, int64_t at) override {
    ASSIGN_OR_RETURN(auto s, db_.Prepare(
        "INSERT INTO chunks (account_id, id, size, digest, stored, created) VALUES (?, ?, ?, ?, ?, ?) "
        "ON CONFLICT (account_id, id) DO UPDATE SET size = excluded.size, digest = excluded.digest, "
        "stored = excluded.stored, created = excluded.created"));
    s.Bind(1, account_id).Bind(2, c.id).Bind(3, c.size).Bind(4, c.digest).Bind(5, int64_t{c.stored ? 1 : 0});
    s.Bind(6, at);
    return s.Run();
  }

  Result<bool> NameStoredChunk(const std::string& account_id, const std::string& id) override {
    // Only a stored chunk can be named. The result is false when the chunk is missing or still
    // pending, and true also when it was named already, since a matched row counts as changed.
    ASSIGN_OR_RETURN(auto s, db_.Prepare("UPDATE chunks SET named = 1 WHERE account_id = ? AND id = ? AND stored"));
    s.Bind(1, account_id).Bind(2, id);
    RETURN_IF_ERROR(s.Run());
    return s.Changes() == 1;
  }

  Result<AccountUsage> UsageOf(const std::string& account_id) override {
    ASSIGN_OR_RETURN(auto s, db_.Prepare(
        "SELECT stored_bytes, stored_chunks, pending_bytes, pending_chunks, operation_day, day_operations "
        "FROM account_usage WHERE account_id = ?"));
    s.Bind(1, account_id);
    ASSIGN_OR_RETURN(bool row, s.Step());
    // An account with no usage row yet (no chunk or operation recorded since the table appeared)
    // reads as a default AccountUsage.
    if (!row) return AccountUsage{};
    return AccountUsage{s.Integer(0), s.Integer(1), s.Integer(2), s.Integer(3), s.Integer(4), s.Integer(5)};
  }

// A chunk is unused when it was reserved but not stored before the reservations horizon, or stored
// but not named before the unnamed horizon; each expansion takes those two parameters in that
// order.
#define QB_UNUSED_CHUNK "((stored = 0 AND created < ?) OR (stored = 1 AND named = 0 AND created < ?))"

  Result<std::vector<ChunkKey>> UnusedChunks(const ChunkHorizons& before, int64_t limit) override {
    ASSIGN_OR_RETURN(auto s, db_.Prepare(
        "SELECT account_id, id FROM chunks WHERE named = 0 AND " QB_UNUSED_CHUNK " LIMIT ?"));
    // Parameters 1 and 2 fill the macro's placeholders; 3 is the limit.
    s.Bind(1, before.reservations_made).Bind(2, before.unnamed_stored).Bind(3, limit);
    return Rows<ChunkKey>(s, [](const SqliteStatement& r) { return ChunkKey{r.Text(0), r.Text(1)}; });
  }

  Result<bool> RemoveUnusedChunk(const ChunkKey& chunk, const ChunkHorizons& before) override {
    ASSIGN_OR_RETURN(auto s, db_.Prepare(
        "DELETE FROM chunks WHERE account_id = ? AND id = ? AND named = 0 AND " QB_UNUSED_CHUNK));
    s.Bind(1, chunk.account_id).Bind(2, chunk.id).Bind(3, before.reservations_made).Bind(4, before.unnamed_stored);
    RETURN_IF_ERROR(s.Run());
    return s.Changes() == 1;
  }

#undef QB_UNUSED_CHUNK

  Status InsertPairing(const PairingRequest& p) override {
    ASSIGN_OR_RETURN(auto s, db_.Prepare(
        "INSERT INTO pairing_requests (" QB_PAIRING_COLUMNS ") VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"));
    BindPairing(s, p);
    return s.Run();
  }

  Result<std::optional<PairingRequest>> PairingById(const std::string& id) override {
    ASSIGN_OR_RETURN(auto s, db_.Prepare("SELECT " QB_PAIRING_COLUMNS " FROM pairing_requests WHERE id = ?"));
    s.Bind(1, id);
    return OneRow<PairingRequest>(s, ReadPairing);
  }

  Result<std::optional<PairingRequest>> LivePairingByCode(const std::string& code, int64_t now) override {
    ASSIGN_OR_RETURN(auto s, db_.Prepare(
        "SELECT " QB_PAIRING_COLUMNS " FROM pairing_requests WHERE code = ? AND expires > ? "
        "AND status IN ('pending', 'approved')"));
    s.Bind(1, code).Bind(2, now);
    return OneRow<PairingRequest>(s, ReadPairing);
  }

  Result<std::vector<PairingRequest>> LivePairingsOf(const std::string& account_id, int64_t now) override {
    ASSIGN_OR_RETURN(auto s, db_.Prepare(
        "SELECT " QB_PAIRING_COLUMNS " FROM pairing_requests WHERE account_id = ? AND expires > ? "
        "AND status IN ('pending', 'approved') ORDER BY created"));
    s.Bind(1, account_id).Bind(2, now);
    return Rows<PairingRequest>(s, ReadPairing);
  }

  Result<std::vector<PairingRequest>> PairingsOfSession(const std::string& account_id,
                                                        const std::string& session_digest) override {
    ASSIGN_OR_RETURN(auto s, db_.Prepare("SELECT " QB_PAIRING_COLUMNS
                                         " FROM pairing_requests WHERE account_id = ? AND session_digest = ?"));
    s.Bind(1, account_id).Bind(2, session_digest);
    return Rows<PairingRequest>(s, ReadPairing);
  }

  Status UpdatePairing(const PairingRequest& p) override {
    ASSIGN_OR_RETURN(auto s, db_.Prepare(
        "UPDATE pairing_requests SET status = ?, payload = ?, approved_at = ?, expires = ? WHERE id = ?"));
    s.Bind(1, p.status).Bind(2, p.payload).Bind(3, p.approved_at).Bind(4, p.expires).Bind(5, p.id);
    return s.Run();
  }

  Status AddEvent(const std::string& account_id, const std::string& kind, const std::string& device_id,
                  int64_t at) override {
    ASSIGN_OR_RETURN(auto s, db_.Prepare(
        "INSERT INTO events (account_id, kind, device_id, created) VALUES (?, ?, ?, ?)"));
    s.Bind(1, account_id).Bind(2, kind).Bind(3, device_id).Bind(4, at);
    return s.Run();
  }

  Result<std::vector<Event>> EventsOf(const std::string& account_id, int64_t limit) override {
    ASSIGN_OR_RETURN(auto s, db_.Prepare(
        "SELECT id, kind, device_id, created FROM events WHERE account_id = ? ORDER BY id DESC LIMIT ?"));
    s.Bind(1, account_id).Bind(2, limit);
    return Rows<Event>(s, [](const SqliteStatement& r) {
      return Event{r.Integer(0), r.Text(1), r.Text(2), r.Integer(3)};
    });
  }

  Status InsertDeletionRequest(const std::string& account_id, const DeletionRequest& d) override {
    ASSIGN_OR_RETURN(auto s, db_.Prepare(
        "INSERT INTO deletion_requests (id, account_id, state, created) VALUES (?, ?, ?, ?)"));
    s.Bind(1, d.id).Bind(2, account_id).Bind(3, d.state).Bind(4, d.created);
    return s.Run();
  }

 private:
  // Placeholder numbers follow the column order of QB_PAIRING_COLUMNS.
  static void BindPairing(SqliteStatement& s, const PairingRequest& p) {
    s.Bind(1, p.id).Bind(2, p.account_id).Bind(3, p.session_digest).Bind(4, p.code).Bind(5, p.kind);
    s.Bind(6, p.public_key).Bind(7, p.device_info).Bind(8, p.status).Bind(9, p.vault_id).Bind(10, p.payload);
    s.Bind(11, p.created).Bind(12, p.expires).Bind(13, p.approved_at);
  }

  SqliteDb& db_;
};

}  // namespace

Result<std::unique_ptr<SqliteStore>> SqliteStore::Open(const std::string& path, Metrics* metrics) {
  ASSIGN_OR_RETURN(auto db, SqliteDb::Open(path));
  // First, so that another process opening the file at the same moment
  // (switching it to WAL, migrating it) is waited for rather than an error.
  RETURN_IF_ERROR(db->Exec("PRAGMA busy_timeout = 10000"));
  // WAL lets readers on other connections go on while this one writes.
  RETURN_IF_ERROR(db->Exec("PRAGMA journal_mode = WAL"));
  // Starts at FULL; RunBatch then switches between FULL and NORMAL for each batch.
  RETURN_IF_ERROR(db->Exec("PRAGMA synchronous = FULL"));
  // SQLite leaves foreign keys off for each new connection; turning them on makes the schema's ON
  // DELETE CASCADE clauses take effect.
  RETURN_IF_ERROR(db->Exec("PRAGMA foreign_keys = ON"));
  // Pages of the log are read far more than written: reading them through
  // a mapping of the file spares a system call and a copy per page.
  RETURN_IF_ERROR(db->Exec("PRAGMA mmap_size = 1073741824"));
  std::unique_ptr<SqliteStore> store(new SqliteStore(std::move(db), metrics));
  RETURN_IF_ERROR(store->Migrate());
  return store;
}

// The isolation argument is ignored: every batch runs under one BEGIN IMMEDIATE.
Status SqliteStore::Transact(const std::function<Status(StoreTx&)>& body, Durability durability, Isolation) {
  // pending lives on this caller's stack; the leader writes its result through the pointer in
  // queue_, and done is read back only under mu_.
  Pending pending{&body, durability, {}, nullptr, false};
  MutexLock lock(mu_);
  queue_.push_back(&pending);
  while (!pending.done) {
    if (leader_active_) {
      // A follower sleeps until a batch ends, then loops, because that batch may not have held its
      // request, in which case it may lead the next one.
      batch_done_.Wait(mu_);
      continue;
    }
    leader_active_ = true;
    std::vector<Pending*> batch;
    // Takes every queued request, including those queued while the previous batch ran, and leaves
    // queue_ empty for new arrivals.
    batch.swap(queue_);
    // The lock is released while SQLite works, so new callers can queue for the next batch.
    lock.Unlock();
    RunBatch(batch);
    lock.Lock();
    leader_active_ = false;
    // Requests are marked only after RunBatch returns, so no caller returns before the shared
    // commit has succeeded or failed.
    for (Pending* p : batch) p->done = true;
    batch_done_.NotifyAll();
  }
  // A body's exception is rethrown on its own caller's thread, after its savepoint has been rolled
  // back.
  if (pending.thrown) std::rethrow_exception(pending.thrown);
  return pending.result;
}

void SqliteStore::RunBatch(const std::vector<Pending*>& batch) {
  bool flush = false;
  // A single request asking for kFlushed makes the whole batch commit at FULL; otherwise the batch
  // uses NORMAL.
  for (const Pending* p : batch) flush = flush || p->durability == Durability::kFlushed;
  if (flush != flushing_) {
    // Only a batch that needs it waits for the flush; the level is set
    // outside the transaction, where SQLite takes it.
    if (db_->Exec(flush ? "PRAGMA synchronous = FULL" : "PRAGMA synchronous = NORMAL")) flushing_ = flush;
    // If FULL cannot be set, every request fails rather than commit without the flush; a failed
    // switch to NORMAL is harmless, and the batch simply runs at FULL.
    if (flush && !flushing_) {
      for (Pending* p : batch) p->result = Fail("cannot make the commit durable");
      return;
    }
  }
  // IMMEDIATE takes the write lock up front, before any body runs.
  Status begun = db_->Exec("BEGIN IMMEDIATE");
  if (!begun) {
    for (Pending* p : batch) p->result = begun;
    return;
  }
  SqliteTx tx(*db_);
  for (Pending* p : batch) {
    // Each request gets its own savepoint; if that fails, the request reports the error and its
    // body is skipped.
    p->result = db_->Exec("SAVEPOINT request");
    if (!p->result) continue;
    try {
      // A throwing body leaves result holding the savepoint's success, which is why thrown is
      // checked as well below.
      p->result = (*p->body)(tx);
    } catch (...) {
      p->thrown = std::current_exception();
    }
    if (p->result && !p->thrown) {
      p->result = db_->Exec("RELEASE request");
    } else {
      (void)db_->Exec("ROLLBACK TO request");
      (void)db_->Exec("RELEASE request");
    }
  }
  // Nobody learns of success before the whole batch is durable.
  Status committed = db_->Exec("COMMIT");
  // The commit group is counted whether or not the commit succeeded.
  if (metrics_ != nullptr) metrics_->CountCommitGroup(batch.size());
  if (committed) return;
  (void)db_->Exec("ROLLBACK");
  // After a failed commit, each request that had succeeded now reports the commit error, while
  // requests that failed keep their own error.
  for (Pending* p : batch) {
    if (p->result) p->result = committed;
  }
}

}  // namespace qb::cloud
