#include <array>

#include "cloud/sqlite_store.h"

namespace qb::cloud {
namespace {

// Migration i turns schema version i into version i + 1. Released entries
// never change; a new version appends one.
constexpr std::array<const char*, 3> kMigrations = {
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
};

}  // namespace

int SqliteStore::SchemaVersion() { return static_cast<int>(kMigrations.size()); }

Status SqliteStore::Migrate() {
  int64_t current = 0;
  {
    // Finished before any migration runs: a statement still open would
    // keep a table from being dropped.
    ASSIGN_OR_RETURN(auto read, db_->Prepare("PRAGMA user_version"));
    ASSIGN_OR_RETURN(bool row, read.Step());
    if (row) current = read.Integer(0);
  }
  if (current > SchemaVersion()) return Fail("database schema is newer than this program");
  for (int64_t v = current; v < SchemaVersion(); ++v) {
    RETURN_IF_ERROR(db_->Exec("BEGIN IMMEDIATE"));
    auto applied = db_->Exec(kMigrations[static_cast<size_t>(v)]);
    if (applied) applied = db_->Exec("PRAGMA user_version = " + std::to_string(v + 1));
    if (applied) applied = db_->Exec("COMMIT");
    if (!applied) {
      (void)db_->Exec("ROLLBACK");
      return applied;
    }
  }
  return {};
}

}  // namespace qb::cloud
