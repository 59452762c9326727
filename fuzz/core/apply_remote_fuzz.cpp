// Arbitrary operations merged into a live vault: each is applied or refused
// as a whole, and the vault still saves, locks and reopens to the same state.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "base/json/reader.h"
#include "core/operations/testing/single_operations.h"
#include "core/vault/vault.h"
#include "fuzz/testing/state_text.h"

namespace {

using qb::fuzzing::StateText;

struct LiveVault {
  std::unique_ptr<qb::core::Vault> vault;
  std::string recovery;
  int64_t cursor = 0;
};

// One vault per process: creating it costs a password derivation, reopening
// with the recovery secret does not.
LiveVault& Live() {
  static LiveVault live = [] {
    char pattern[] = "/tmp/qb-fuzz-remote-XXXXXX";
    LiveVault made;
    made.vault = qb::core::Vault::NewVault(::mkdtemp(pattern));
    made.recovery = made.vault->Create("fuzzing passphrase, long enough").value();
    qb::json::Object config;
    config.emplace("captureRules", qb::json::Parse(R"([{"id":"g","enabled":true,"action":"group","group":"fuzz"}])").value());
    if (!made.vault->UpdateConfig(config)) std::abort();
    return made;
  }();
  return live;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto value = qb::json::Parse(text, qb::json::ReadMode::kFirstValue);
  if (!value) return 0;
  auto op = qb::core::Operation::FromJson(*value);
  if (!op) return 0;
  LiveVault& live = Live();
  const std::string before = StateText(*live.vault);
  if (!qb::core::testing::ApplyRemote(*live.vault, *op, ++live.cursor)) {
    if (StateText(*live.vault) != before) std::abort();
    return 0;
  }
  const std::string after = StateText(*live.vault);
  live.vault->Lock();
  if (!live.vault->Unlock(live.recovery, true)) std::abort();
  if (StateText(*live.vault) != after) std::abort();
  return 0;
}
