#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <unordered_map>

#include "base/mutex.h"

namespace qb::cloud {

// The device key last seen behind each session (by the digest of its
// token), so that a request's proof can be verified before the request
// joins its commit group, where everything runs one after another. Only a
// hint: inside the transaction the session and device are read as always,
// and the early verdict counts only when it was reached with the very key
// read there.
// Thread contract: safe for concurrent use.
class DeviceKeys {
 public:
  std::optional<std::string> Find(const std::string& token_digest) const EXCLUDES(mu_);
  void Remember(const std::string& token_digest, const std::string& public_key) EXCLUDES(mu_);

 private:
  // Sessions in use at once stay far below this; when it is reached the
  // hints start over rather than grow.
  static constexpr size_t kMaxHints = 100000;

  mutable Mutex mu_;
  std::unordered_map<std::string, std::string> keys_ GUARDED_BY(mu_);
};

}  // namespace qb::cloud
