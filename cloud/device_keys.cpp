#include "cloud/device_keys.h"

namespace qb::cloud {

std::optional<std::string> DeviceKeys::Find(const std::string& token_digest) const {
  MutexLock lock(mu_);
  auto it = keys_.find(token_digest);
  if (it == keys_.end()) return std::nullopt;
  return it->second;
}

void DeviceKeys::Remember(const std::string& token_digest, const std::string& public_key) {
  MutexLock lock(mu_);
  if (keys_.size() >= kMaxHints && !keys_.contains(token_digest)) keys_.clear();
  keys_[token_digest] = public_key;
}

}  // namespace qb::cloud
