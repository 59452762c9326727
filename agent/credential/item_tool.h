#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "agent/credential/credential.h"
#include "base/context.h"
#include "base/error.h"
#include "base/secret.h"

namespace qb::agent::credential {

// One client's item in a store, reached through the store's command-line
// tool under the caller's context. What is common to every store (the name
// check, a new credential, reading it back, the failure codes) is
// Credential's.
class ItemTool {
 public:
  virtual ~ItemTool() = default;
  // The stored value as the tool printed it, nothing when the store has no
  // such item, or an error when the store could not say (access refused,
  // item locked, store unreachable).
  virtual Result<std::optional<WipedString>> Find(const Context& ctx, std::string_view name) const = 0;
  // Stores a new item holding `credential`.
  virtual Status Add(const Context& ctx, std::string_view name, const WipedString& credential) const = 0;
  // Deletes the item; fails also when there is none.
  virtual Status Delete(const Context& ctx, std::string_view name) const = 0;
};

[[nodiscard]] std::unique_ptr<ItemTool> KeychainItems(std::string tool);
[[nodiscard]] std::unique_ptr<ItemTool> SecretServiceItems(std::string tool);

}  // namespace qb::agent::credential
