#include <array>

#include "cloud/sqlite_store.h"

namespace qb::cloud {
namespace {

// Migration i turns schema version i into version i + 1. Released entries
// never change; a new version appends one.
constexpr std::array<const char*, 4> kMigrations = {
    R"sql(
CREATE TABLE accounts (
  id TEXT PRIMARY KEY,
  email TEXT NOT NULL UNIQUE,
  name TEXT NOT NULL DEFAULT '',
  password_hash TEXT NOT NULL DEFAULT '',
  created INTEGER NOT NULL,
  last_cursor INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE sign_in_codes (
  email TEXT PRIMARY KEY,
  code_digest TEXT NOT NULL,
  expires INTEGER NOT NULL,
  failures INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE attempts (
  bucket TEXT NOT NULL,
  at INTEGER NOT NULL
);
CREATE INDEX attempts_by_bucket ON attempts (bucket, at);
CREATE TABLE sessions (
  token_digest TEXT PRIMARY KEY,
  account_id TEXT NOT NULL REFERENCES accounts (id) ON DELETE CASCADE,
  challenge TEXT NOT NULL,
  device_id TEXT NOT NULL DEFAULT '',
  created INTEGER NOT NULL,
  expires INTEGER NOT NULL
);
CREATE INDEX sessions_by_account ON sessions (account_id, device_id);
CREATE TABLE nonces (
  nonce TEXT PRIMARY KEY,
  seen INTEGER NOT NULL
);
CREATE INDEX nonces_by_time ON nonces (seen);
CREATE TABLE vaults (
  account_id TEXT PRIMARY KEY REFERENCES accounts (id) ON DELETE CASCADE,
  id TEXT NOT NULL,
  root_key TEXT NOT NULL,
  envelope TEXT NOT NULL,
  epoch INTEGER NOT NULL,
  version INTEGER NOT NULL
);
CREATE TABLE devices (
  account_id TEXT NOT NULL REFERENCES accounts (id) ON DELETE CASCADE,
  id TEXT NOT NULL,
  public_key TEXT NOT NULL,
  name_cipher TEXT NOT NULL,
  certificate TEXT NOT NULL,
  revoked INTEGER NOT NULL DEFAULT 0,
  created INTEGER NOT NULL,
  seen INTEGER NOT NULL,
  PRIMARY KEY (account_id, id)
);
CREATE TABLE operations (
  account_id TEXT NOT NULL REFERENCES accounts (id) ON DELETE CASCADE,
  cursor INTEGER NOT NULL,
  packet_id TEXT NOT NULL,
  device_id TEXT NOT NULL,
  packet TEXT NOT NULL,
  created INTEGER NOT NULL,
  PRIMARY KEY (account_id, cursor),
  UNIQUE (account_id, packet_id)
) WITHOUT ROWID;
CREATE TABLE chunks (
  account_id TEXT NOT NULL REFERENCES accounts (id) ON DELETE CASCADE,
  id TEXT NOT NULL,
  size INTEGER NOT NULL,
  digest TEXT NOT NULL,
  stored INTEGER NOT NULL DEFAULT 0,
  created INTEGER NOT NULL,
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
  created INTEGER NOT NULL,
  expires INTEGER NOT NULL,
  approved_at INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX pairing_by_code ON pairing_requests (code, expires);
CREATE INDEX pairing_by_account ON pairing_requests (account_id, expires);
CREATE TABLE events (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  account_id TEXT NOT NULL REFERENCES accounts (id) ON DELETE CASCADE,
  kind TEXT NOT NULL,
  device_id TEXT NOT NULL,
  created INTEGER NOT NULL
);
CREATE INDEX events_by_account ON events (account_id, id);
CREATE TABLE deletion_requests (
  id TEXT PRIMARY KEY,
  account_id TEXT NOT NULL REFERENCES accounts (id) ON DELETE CASCADE,
  state TEXT NOT NULL,
  created INTEGER NOT NULL
);
)sql",
    // The periodic clean-up finds expired rows by their expiry.
    R"sql(
CREATE INDEX sessions_by_expiry ON sessions (expires);
CREATE INDEX pairing_by_expiry ON pairing_requests (expires);
)sql",
    // An address may hold several live codes, so that nobody can void the
    // owner's code by asking for another; wrong tries are no longer counted
    // per code. Codes live ten minutes: those of the old table are dropped.
    R"sql(
DROP TABLE sign_in_codes;
CREATE TABLE sign_in_codes (
  email TEXT NOT NULL,
  code_digest TEXT NOT NULL,
  expires INTEGER NOT NULL,
  PRIMARY KEY (email, code_digest)
) WITHOUT ROWID;
CREATE INDEX sign_in_codes_by_expiry ON sign_in_codes (expires);
)sql",
    // Quotas and the clean-up of chunks: "named" is set once an operation
    // lists the chunk (operations are never removed, so it never goes back);
    // account_usage keeps each account's totals, maintained by triggers so
    // that no path that adds or removes rows can forget them.
    R"sql(
ALTER TABLE chunks ADD COLUMN named INTEGER NOT NULL DEFAULT 0;
UPDATE chunks SET named = 1 WHERE EXISTS (
  SELECT 1 FROM operations o, json_each(o.packet, '$.assetIds') j
  WHERE o.account_id = chunks.account_id AND j.value = chunks.id);
CREATE INDEX chunks_by_use ON chunks (named, stored, created);
CREATE TABLE account_usage (
  account_id TEXT PRIMARY KEY REFERENCES accounts (id) ON DELETE CASCADE,
  stored_bytes INTEGER NOT NULL DEFAULT 0,
  stored_chunks INTEGER NOT NULL DEFAULT 0,
  pending_bytes INTEGER NOT NULL DEFAULT 0,
  pending_chunks INTEGER NOT NULL DEFAULT 0,
  operation_day INTEGER NOT NULL DEFAULT 0,
  day_operations INTEGER NOT NULL DEFAULT 0
);
INSERT INTO account_usage (account_id, stored_bytes, stored_chunks, pending_bytes, pending_chunks)
  SELECT a.id,
    (SELECT coalesce(sum(size), 0) FROM chunks WHERE account_id = a.id AND stored = 1),
    (SELECT count(*) FROM chunks WHERE account_id = a.id AND stored = 1),
    (SELECT coalesce(sum(size), 0) FROM chunks WHERE account_id = a.id AND stored = 0),
    (SELECT count(*) FROM chunks WHERE account_id = a.id AND stored = 0)
  FROM accounts a;
CREATE TRIGGER chunk_added AFTER INSERT ON chunks BEGIN
  INSERT OR IGNORE INTO account_usage (account_id) VALUES (NEW.account_id);
  UPDATE account_usage SET
    stored_bytes = stored_bytes + NEW.size * NEW.stored,
    stored_chunks = stored_chunks + NEW.stored,
    pending_bytes = pending_bytes + NEW.size * (1 - NEW.stored),
    pending_chunks = pending_chunks + 1 - NEW.stored
  WHERE account_id = NEW.account_id;
END;
CREATE TRIGGER chunk_changed AFTER UPDATE OF size, stored ON chunks BEGIN
  UPDATE account_usage SET
    stored_bytes = stored_bytes - OLD.size * OLD.stored + NEW.size * NEW.stored,
    stored_chunks = stored_chunks - OLD.stored + NEW.stored,
    pending_bytes = pending_bytes - OLD.size * (1 - OLD.stored) + NEW.size * (1 - NEW.stored),
    pending_chunks = pending_chunks - (1 - OLD.stored) + (1 - NEW.stored)
  WHERE account_id = NEW.account_id;
END;
CREATE TRIGGER chunk_removed AFTER DELETE ON chunks BEGIN
  UPDATE account_usage SET
    stored_bytes = stored_bytes - OLD.size * OLD.stored,
    stored_chunks = stored_chunks - OLD.stored,
    pending_bytes = pending_bytes - OLD.size * (1 - OLD.stored),
    pending_chunks = pending_chunks - (1 - OLD.stored)
  WHERE account_id = OLD.account_id;
END;
CREATE TRIGGER operation_added AFTER INSERT ON operations BEGIN
  INSERT OR IGNORE INTO account_usage (account_id) VALUES (NEW.account_id);
  UPDATE account_usage SET
    day_operations = CASE WHEN operation_day = NEW.created / 86400000 THEN day_operations + 1 ELSE 1 END,
    operation_day = NEW.created / 86400000
  WHERE account_id = NEW.account_id;
END;
)sql",
};

}  // namespace

// The version a fully migrated file has equals the number of entries, so appending a migration
// raises it by one.
int SqliteStore::SchemaVersion() { return static_cast<int>(kMigrations.size()); }

Status SqliteStore::Migrate() {
  // A file on which no migration has run reports 0 here, which makes the loop below run every
  // entry from the first.
  int64_t current = 0;
  {
    // Finished before any migration runs: a statement still open would
    // keep a table from being dropped.
    ASSIGN_OR_RETURN(auto read, db_->Prepare("PRAGMA user_version"));
    ASSIGN_OR_RETURN(bool row, read.Step());
    if (row) current = read.Integer(0);
  }
  // Checked before anything is written, so an older program leaves a newer file untouched.
  if (current > SchemaVersion()) return Fail("database schema is newer than this program");
  // Example: current 1 with four entries runs entries 1, 2 and 3, setting user_version to 2, 3 and
  // then 4.
  for (int64_t v = current; v < SchemaVersion(); ++v) {
    // IMMEDIATE takes the write lock before the migration starts, so another process migrating the
    // same file waits here.
    RETURN_IF_ERROR(db_->Exec("BEGIN IMMEDIATE"));
    auto applied = db_->Exec(kMigrations[static_cast<size_t>(v)]);
    // The version is bumped inside the same transaction, so a crash can never count a step that
    // did not land.
    if (applied) applied = db_->Exec("PRAGMA user_version = " + std::to_string(v + 1));
    if (applied) applied = db_->Exec("COMMIT");
    // Any failed step rolls back only the current migration; the ones committed before it stay,
    // and a later Migrate resumes from there.
    if (!applied) {
      (void)db_->Exec("ROLLBACK");
      return applied;
    }
  }
  return {};
}

}  // namespace qb::cloud
