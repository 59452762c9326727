#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <unordered_map>

#include "base/mutex.h"

namespace qb::cloud {

// What was last seen behind a session: its device's key, its account and
// that account's vault.
struct SessionHint {
  std::string public_key;
  std::string account_id;
  std::string vault_id;  // empty until the session posted an operation
};

// The hints of each session (by the digest of its token), so that a
// request's proof and an operation's signature can be verified before the
// request joins its commit group, where everything runs one after another.
// Only hints: inside the transaction the session, device and vault are read
// as always, and an early verdict counts only when it was reached with the
// very values read there.
// Thread contract: safe for concurrent use.
class DeviceKeys {
 public:
  std::optional<SessionHint> Find(const std::string& token_digest) const EXCLUDES(mu_);
  // The session's device key and account; a vault id remembered before
  // stays while they are the same.
  void Remember(const std::string& token_digest, const std::string& public_key, const std::string& account_id)
      EXCLUDES(mu_);
  // The vault whose id the session's operations were signed over.
  void RememberVault(const std::string& token_digest, const std::string& vault_id) EXCLUDES(mu_);

 private:
  // Sessions in use at once stay far below this; when it is reached the
  // hints start over rather than grow.
  static constexpr size_t kMaxHints = 100000;

  mutable Mutex mu_;
  std::unordered_map<std::string, SessionHint> hints_ GUARDED_BY(mu_);
};

}  // namespace qb::cloud
