// A device as a process of its own, for tests that kill one in the middle
// of a cycle or need a library signed in to a real service before another
// program opens it.
// Usage: sync_device VAULT_DIR PASSPHRASE [ROWS_PER_SAVE]
//   opens the vault in the given directory, unlocks it and runs one sync,
//   saving downloaded rows in batches of at most ROWS_PER_SAVE when given.
// Usage: sync_device VAULT_DIR PASSPHRASE ENDPOINT EMAIL [FILE]
//   signs a directory without a vault in to the development service at
//   ENDPOINT (it hands out the e-mail code), creating the cloud vault,
//   imports FILE as a clip when given, and runs one sync.
// Exit status 0 after a successful cycle, 1 with the error on standard error.
#include <cstdio>
#include <cstdlib>

#include "base/context.h"
#include "base/json/loose.h"
#include "core/attachments/attachments.h"
#include "core/vault/vault.h"
#include "sync/engine.h"

namespace {

// Signs the new vault in with the code the development service returns.
qb::Status SignIn(const qb::Context& ctx, qb::sync::Engine& engine, const char* endpoint, const char* email,
                  const char* pass) {
  ASSIGN_OR_RETURN(const qb::json::Value answer, qb::sync::Engine::RequestCode(ctx, endpoint, email));
  const std::string code = qb::str(answer.Find("devCode"));
  if (code.empty()) return qb::Fail("the service handed out no development code");
  return engine.Connect(ctx, endpoint, email, code, pass, false).status;
}

qb::Status Run(int argc, char** argv) {
  const qb::Context ctx = qb::Context::Background();
  const bool sign_in = argc >= 5;
  std::unique_ptr<qb::core::Vault> vault;
  if (sign_in) {
    vault = qb::core::Vault::NewVault(argv[1]);
  } else {
    ASSIGN_OR_RETURN(vault, qb::core::Vault::OpenVault(argv[1]));
    RETURN_IF_ERROR(vault->Unlock(argv[2], false));
  }
  qb::sync::EngineDeadlines deadlines;
  if (argc == 4) deadlines.rows_per_save = std::strtoul(argv[3], nullptr, 10);
  qb::sync::Engine engine(*vault, deadlines);
  if (sign_in) {
    RETURN_IF_ERROR(SignIn(ctx, engine, argv[3], argv[4], argv[2]));
    if (argc == 6) RETURN_IF_ERROR(qb::core::ImportFile(*vault, ctx, argv[5], std::nullopt));
  }
  return engine.Sync(ctx);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || argc > 6) {
    std::fputs("usage: sync_device VAULT_DIR PASSPHRASE [ROWS_PER_SAVE | ENDPOINT EMAIL [FILE]]\n", stderr);
    return 2;
  }
  const qb::Status s = Run(argc, argv);
  if (!s) {
    std::fprintf(stderr, "%s\n", s.error().text().c_str());
    return 1;
  }
  return 0;
}
