/*
 * Brings the database schema up to the version this program knows, under a server-wide advisory
 * lock so that instances starting together migrate one after another. kMigrations holds the SQL of
 * each step, and schema_version holds a single row with the number of steps applied. Migrate takes
 * a pooled connection, locks, runs MigrateLocked and unlocks. Each step commits together with its
 * new version number, so an interrupted step leaves the database at a whole version. The first
 * step also installs triggers that keep the account_usage totals for chunks and for operations per
 * day.
 */
#include <array>

#include "cloud/postgres_store.h"

namespace qb::cloud {
namespace {

// Migration i turns schema version i into version i + 1. Released entries
// never change; a new version appends one.
constexpr std::array<const char*, 1> kMigrations = {
    R"sql(
CREATE TABLE accounts (
  id TEXT PRIMARY KEY,
  email TEXT NOT NULL UNIQUE,
  name TEXT NOT NULL DEFAULT '',
  password_hash TEXT NOT NULL DEFAULT '',
  created BIGINT NOT NULL,
  last_cursor BIGINT NOT NULL DEFAULT 0
);
CREATE TABLE sign_in_codes (
  email TEXT NOT NULL,
  code_digest TEXT NOT NULL,
  expires BIGINT NOT NULL,
  PRIMARY KEY (email, code_digest)
);
CREATE INDEX sign_in_codes_by_expiry ON sign_in_codes (expires);
CREATE TABLE attempts (
  bucket TEXT NOT NULL,
  at BIGINT NOT NULL
);
CREATE INDEX attempts_by_bucket ON attempts (bucket, at);
CREATE INDEX attempts_by_time ON attempts (at);
CREATE TABLE sessions (
  token_digest TEXT PRIMARY KEY,
  account_id TEXT NOT NULL REFERENCES accounts (id) ON DELETE CASCADE,
  challenge TEXT NOT NULL,
  device_id TEXT NOT NULL DEFAULT '',
  created BIGINT NOT NULL,
  expires BIGINT NOT NULL
);
CREATE INDEX sessions_by_account ON sessions (account_id, device_id);
CREATE INDEX sessions_by_expiry ON sessions (expires);
CREATE TABLE nonces (
  nonce TEXT PRIMARY KEY,
  seen BIGINT NOT NULL
);
CREATE INDEX nonces_by_time ON nonces (seen);
CREATE TABLE vaults (
  account_id TEXT PRIMARY KEY REFERENCES accounts (id) ON DELETE CASCADE,
  id TEXT NOT NULL,
  root_key TEXT NOT NULL,
  envelope TEXT NOT NULL,
  epoch BIGINT NOT NULL,
  version BIGINT NOT NULL
);
CREATE TABLE devices (
  account_id TEXT NOT NULL REFERENCES accounts (id) ON DELETE CASCADE,
  id TEXT NOT NULL,
  public_key TEXT NOT NULL,
  name_cipher TEXT NOT NULL,
  certificate TEXT NOT NULL,
  revoked BOOLEAN NOT NULL DEFAULT FALSE,
  created BIGINT NOT NULL,
  seen BIGINT NOT NULL,
  PRIMARY KEY (account_id, id)
);
CREATE TABLE operations (
  account_id TEXT NOT NULL REFERENCES accounts (id) ON DELETE CASCADE,
  cursor BIGINT NOT NULL,
  packet_id TEXT NOT NULL,
  device_id TEXT NOT NULL,
  packet TEXT NOT NULL,
  created BIGINT NOT NULL,
  PRIMARY KEY (account_id, cursor),
  UNIQUE (account_id, packet_id)
);
CREATE TABLE chunks (
  account_id TEXT NOT NULL REFERENCES accounts (id) ON DELETE CASCADE,
  id TEXT NOT NULL,
  size BIGINT NOT NULL,
  digest TEXT NOT NULL,
  stored BOOLEAN NOT NULL DEFAULT FALSE,
  named BOOLEAN NOT NULL DEFAULT FALSE,
  created BIGINT NOT NULL,
  PRIMARY KEY (account_id, id)
);
CREATE INDEX chunks_by_use ON chunks (named, stored, created);
CREATE TABLE chunk_bytes (
  account_id TEXT NOT NULL REFERENCES accounts (id) ON DELETE CASCADE,
  id TEXT NOT NULL,
  bytes BYTEA NOT NULL,
  PRIMARY KEY (account_id, id)
);
CREATE TABLE pairing_requests (
  id TEXT PRIMARY KEY,
  account_id TEXT NOT NULL REFERENCES accounts (id) ON DELETE CASCADE,
  session_digest TEXT NOT NULL,
  code TEXT NOT NULL,
  kind TEXT NOT NULL,
  public_key TEXT NOT NULL,
  device_info TEXT NOT NULL,
  status TEXT NOT NULL,
  vault_id TEXT NOT NULL,
  payload TEXT NOT NULL DEFAULT '',
  created BIGINT NOT NULL,
  expires BIGINT NOT NULL,
  approved_at BIGINT NOT NULL DEFAULT 0
);
CREATE INDEX pairing_by_code ON pairing_requests (code, expires);
CREATE INDEX pairing_by_account ON pairing_requests (account_id, expires);
CREATE INDEX pairing_by_expiry ON pairing_requests (expires);
CREATE TABLE events (
  id BIGINT GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
  account_id TEXT NOT NULL REFERENCES accounts (id) ON DELETE CASCADE,
  kind TEXT NOT NULL,
  device_id TEXT NOT NULL,
  created BIGINT NOT NULL
);
CREATE INDEX events_by_account ON events (account_id, id);
CREATE TABLE deletion_requests (
  id TEXT PRIMARY KEY,
  account_id TEXT NOT NULL REFERENCES accounts (id) ON DELETE CASCADE,
  state TEXT NOT NULL,
  created BIGINT NOT NULL
);
-- Each account's totals for its quotas, kept by triggers so that no path
-- that adds or removes rows can forget them.
CREATE TABLE account_usage (
  account_id TEXT PRIMARY KEY REFERENCES accounts (id) ON DELETE CASCADE,
  stored_bytes BIGINT NOT NULL DEFAULT 0,
  stored_chunks BIGINT NOT NULL DEFAULT 0,
  pending_bytes BIGINT NOT NULL DEFAULT 0,
  pending_chunks BIGINT NOT NULL DEFAULT 0,
  operation_day BIGINT NOT NULL DEFAULT 0,
  day_operations BIGINT NOT NULL DEFAULT 0
);
CREATE FUNCTION chunk_usage() RETURNS trigger LANGUAGE plpgsql AS $$
BEGIN
  IF TG_OP IN ('UPDATE', 'DELETE') THEN
    UPDATE account_usage SET
      stored_bytes = stored_bytes - OLD.size * OLD.stored::int,
      stored_chunks = stored_chunks - OLD.stored::int,
      pending_bytes = pending_bytes - OLD.size * (1 - OLD.stored::int),
      pending_chunks = pending_chunks - (1 - OLD.stored::int)
    WHERE account_id = OLD.account_id;
  END IF;
  IF TG_OP IN ('INSERT', 'UPDATE') THEN
    INSERT INTO account_usage (account_id) VALUES (NEW.account_id) ON CONFLICT DO NOTHING;
    UPDATE account_usage SET
      stored_bytes = stored_bytes + NEW.size * NEW.stored::int,
      stored_chunks = stored_chunks + NEW.stored::int,
      pending_bytes = pending_bytes + NEW.size * (1 - NEW.stored::int),
      pending_chunks = pending_chunks + (1 - NEW.stored::int)
    WHERE account_id = NEW.account_id;
  END IF;
  RETURN NULL;
END $$;
CREATE TRIGGER chunk_usage AFTER INSERT OR DELETE OR UPDATE OF size, stored ON chunks
  FOR EACH ROW EXECUTE FUNCTION chunk_usage();
CREATE FUNCTION operation_usage() RETURNS trigger LANGUAGE plpgsql AS $$
BEGIN
  INSERT INTO account_usage (account_id) VALUES (NEW.account_id) ON CONFLICT DO NOTHING;
  UPDATE account_usage SET
    day_operations = CASE WHEN operation_day = NEW.created / 86400000 THEN day_operations + 1 ELSE 1 END,
    operation_day = NEW.created / 86400000
  WHERE account_id = NEW.account_id;
  RETURN NULL;
END $$;
CREATE TRIGGER operation_usage AFTER INSERT ON operations FOR EACH ROW EXECUTE FUNCTION operation_usage();
)sql",
};

// The advisory lock that orders migrations of all instances ("qbcloud" as
// a number); any 64-bit key no other program on the database uses.
constexpr const char* kTakeMigrationLock = "SELECT pg_advisory_lock(7144533546239077)";
// Both statements must name the same key, otherwise the unlock would release a lock other than the
// one taken.
constexpr const char* kDropMigrationLock = "SELECT pg_advisory_unlock(7144533546239077)";

// Applies the missing migrations, each in its own transaction with the
// version it reaches. Called with the migration lock held.
Status MigrateLocked(PgConnection& conn) {
  // Created outside any transaction and before the read, so a fresh database has the table and can
  // read a version.
  RETURN_IF_ERROR(conn.Exec("CREATE TABLE IF NOT EXISTS schema_version (version BIGINT NOT NULL)"));
  // Read only now that the lock is held: an instance that waited for it
  // finds the work of the one before.
  ASSIGN_OR_RETURN(PgResult read, conn.Run("SELECT max(version) FROM schema_version", {}));
  // max over an empty table yields one row holding NULL, which reads as empty text and parses to
  // 0, so a fresh database starts at version 0.
  int64_t current = read.Rows() == 1 ? read.Integer(0, 0) : 0;
  // A recorded version above the number of known steps stops the start rather than running against
  // a schema this program does not know.
  if (current > static_cast<int64_t>(kMigrations.size())) return Fail("database schema is newer than this program");
  // Example: a recorded version of 0 with one known step runs kMigrations[0] and records 1; a
  // recorded version of 1 runs nothing.
  for (; current < static_cast<int64_t>(kMigrations.size()); ++current) {
    RETURN_IF_ERROR(conn.Exec("BEGIN"));
    // The step's statements go in one multi-statement Exec inside the explicit transaction, so a
    // failure in any of them undoes them all. In the first step, chunk_usage subtracts the old row
    // and adds the new one, using stored::int as 0 or 1: a 100-byte chunk that changes from not
    // stored to stored moves 100 from pending_bytes to stored_bytes and 1 from pending_chunks to
    // stored_chunks.
    Status applied = conn.Exec(kMigrations[static_cast<size_t>(current)]);
    // The table is emptied and then refilled, so it holds exactly one row after each step.
    if (applied) applied = conn.Exec("DELETE FROM schema_version");
    if (applied) {
      // current + 1 is bound as an int64_t parameter: it is the version this step reaches.
      auto recorded = conn.Run("INSERT INTO schema_version (version) VALUES ($1)", {current + 1});
      if (!recorded) applied = std::unexpected(recorded.error());
    }
    if (applied) applied = conn.Exec("COMMIT");
    // Any failure after BEGIN rolls back, so the connection does not go back to the pool inside an
    // aborted transaction; the status of the rollback itself is ignored.
    if (!applied) {
      (void)conn.Exec("ROLLBACK");
      return applied;
    }
  }
  return {};
}

}  // namespace

// The number of steps this program knows, which is also the version a fully migrated database
// records.
int PostgresStore::SchemaVersion() { return static_cast<int>(kMigrations.size()); }

Status PostgresStore::Migrate() {
  ASSIGN_OR_RETURN(PgPool::Lease conn, pool_.Acquire());
  // pg_advisory_lock waits until no other session holds the key.
  RETURN_IF_ERROR(conn->Exec(kTakeMigrationLock));
  // The result is kept rather than returned at once, so the lock is released even when migration
  // fails.
  const Status migrated = MigrateLocked(*conn);
  // Session locks end with the connection too, so a failed unlock leaves
  // nothing behind once it closes.
  if (!conn->Exec(kDropMigrationLock)) RETURN_IF_ERROR(conn.Reconnect());
  return migrated;
}

}  // namespace qb::cloud
