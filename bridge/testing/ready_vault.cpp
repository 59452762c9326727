/*
 * Test helpers for a vault that is already signed in. MakeReadyVault creates the vault and then
 * writes CloudSession's members through UpdateConfig, so Create must succeed first. RequestLine
 * turns a member object into one request line.
 */
#include "bridge/testing/ready_vault.h"

#include "base/json/writer.h"
#include "core/vault/vault.h"

namespace qb::bridge::testing {

json::Object CloudSession(std::string_view endpoint, std::string_view token) {
  return json::Object{{"token", token},
                      {"sessionExpires", 0},
                      {"accountId", "account-1"},
                      {"endpoint", endpoint},
                      {"cloudSyncedAt", int64_t{1700000000000}}};
}

Status MakeReadyVault(const std::string& dir, std::string_view passphrase, std::string_view endpoint) {
  auto vault = core::Vault::NewVault(dir);
  RETURN_IF_ERROR(vault->Create(passphrase));
  return vault->UpdateConfig(CloudSession(endpoint));
}

// The Marshal result is unwrapped in place, so callers get a plain string.
std::string RequestLine(json::Object members) { return json::Marshal(json::Value(std::move(members))).value(); }

}  // namespace qb::bridge::testing
