// A device as a process of its own, for tests that kill one in the middle
// of a cycle: opens the vault in the given directory, unlocks it and runs
// one sync. Usage: sync_device VAULT_DIR PASSPHRASE
// Exit status 0 after a successful cycle, 1 with the error on standard error.
#include <cstdio>

#include "base/context.h"
#include "core/vault/vault.h"
#include "sync/engine.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fputs("usage: sync_device VAULT_DIR PASSPHRASE\n", stderr);
    return 2;
  }
  auto vault = qb::core::Vault::OpenVault(argv[1]);
  if (!vault) {
    std::fprintf(stderr, "%s\n", vault.error().text().c_str());
    return 1;
  }
  qb::Status s = (*vault)->Unlock(argv[2], false);
  if (s) {
    qb::sync::Engine engine(**vault);
    s = engine.Sync(qb::Context::Background());
  }
  if (!s) {
    std::fprintf(stderr, "%s\n", s.error().text().c_str());
    return 1;
  }
  return 0;
}
