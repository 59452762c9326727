// Arbitrary folder manifests exported from a live vault: an export either
// fails and leaves nothing, or makes exactly the target; nothing is ever
// written outside the output folder, whatever paths the manifest names.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "base/files.h"
#include "base/json/reader.h"
#include "core/export/export.h"
#include "core/vault/vault.h"

namespace {

struct Sandbox {
  std::string root;  // holds only "vault" and "out"
  std::unique_ptr<qb::core::Vault> vault;
};

// Built once and shared by every input, so each run must leave "out" empty again for the next
// run's checks.
Sandbox& Live() {
  static Sandbox sandbox = [] {
    char pattern[] = "/tmp/qb-fuzz-export-XXXXXX";
    Sandbox made;
    made.root = ::mkdtemp(pattern);
    if (!qb::SecureDir(qb::JoinPath(made.root, "vault")) || !qb::SecureDir(qb::JoinPath(made.root, "out"))) {
      std::abort();
    }
    made.vault = qb::core::Vault::NewVault(qb::JoinPath(made.root, "vault"));
    if (!made.vault->Create("fuzzing passphrase, long enough")) std::abort();
    return made;
  }();
  return sandbox;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto clip = qb::json::Parse(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!clip || !clip->is_object()) return 0;
  // Fixing the id and type and erasing the deletion flag makes every input a folder clip stored
  // under the same id.
  clip->Set("id", "fuzzclip");
  clip->Set("type", "folder");
  clip->Erase("deleted");
  Sandbox& live = Live();
  const bool stored = live.vault
                          ->mutate([&clip](qb::core::State& state) -> qb::Status {
                            return state.PutClip("fuzzclip", *clip);
                          })
                          .has_value();
  // Manifests the vault refuses to store are never exported.
  if (!stored) return 0;
  const std::string out = qb::JoinPath(live.root, "out");
  const qb::Status exported =
      qb::core::Export(*live.vault, qb::Context::Background(), "fuzzclip", qb::JoinPath(out, "target"));
  const auto names = qb::ListDir(out);
  if (!names) std::abort();
  // A successful export leaves exactly "target" in out; a failed one leaves out empty.
  if (exported ? *names != std::vector<std::string>{"target"} : !names->empty()) std::abort();
  // Anything written beside out and vault in the root, or a failed listing (read as empty),
  // aborts.
  if (qb::ListDir(live.root).value_or(std::vector<std::string>{}) != std::vector<std::string>{"out", "vault"}) {
    std::abort();
  }
  // Removing the target resets out for the next input, which expects it empty.
  qb::RemoveTree(qb::JoinPath(out, "target"));
  return 0;
}
