// Arbitrary bytes as vault.json: unlocking (with a recovery secret, so no
// password derivation runs) must fail cleanly or open a consistent vault.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

#include "core/vault/vault.h"

namespace {

const std::string& Directory() {
  static const std::string dir = [] {
    char pattern[] = "/tmp/qb-fuzz-vault-XXXXXX";
    return std::string(::mkdtemp(pattern));
  }();
  return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = Directory() + "/vault.json";
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  auto vault = qb::core::Vault::NewVault(Directory());
  const std::string recovery = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=";
  if (vault->Unlock(recovery, true)) {
    if (!vault->Snapshot() || !vault->Envelope()) std::abort();
  }
  return 0;
}
