/*
 * Keeps the hints in a mutex-guarded map keyed by token digest; Find returns a copy, so callers
 * hold no reference into the map.
 */
#include "cloud/device_keys.h"

namespace qb::cloud {

std::optional<SessionHint> DeviceKeys::Find(const std::string& token_digest) const {
  MutexLock lock(mu_);
  auto it = hints_.find(token_digest);
  if (it == hints_.end()) return std::nullopt;
  return it->second;
}

void DeviceKeys::Remember(const std::string& token_digest, const std::string& public_key,
                          const std::string& account_id) {
  MutexLock lock(mu_);
  // At the cap a new digest empties the whole map; a digest already present is updated in place.
  if (hints_.size() >= kMaxHints && !hints_.contains(token_digest)) hints_.clear();
  SessionHint& hint = hints_[token_digest];
  // A changed key or account clears the vault id; the same values keep it.
  if (hint.public_key != public_key || hint.account_id != account_id) hint = {public_key, account_id, ""};
}

void DeviceKeys::RememberVault(const std::string& token_digest, const std::string& vault_id) {
  MutexLock lock(mu_);
  auto it = hints_.find(token_digest);
  if (it != hints_.end()) it->second.vault_id = vault_id;
}

}  // namespace qb::cloud
