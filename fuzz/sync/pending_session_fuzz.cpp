// Arbitrary exported pending sign-ins restored under one fixed device key.
// The seeds were sealed under that key by an independent implementation
// (python3-nacl), so mutations reach the snapshot decoding, the reading of
// the login record and of the restored RSA key.
#include <cstdint>
#include <memory>
#include <string_view>

#include "core/vault/vault.h"
#include "sync/engine.h"

namespace {

// The bytes 0, 1, ..., 31.
constexpr std::string_view kDeviceKey = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Restoring never touches the vault, so it need not exist.
  static const std::unique_ptr<qb::core::Vault> vault = qb::core::Vault::NewVault("/nonexistent/fuzz-vault");
  static qb::sync::Engine engine(*vault);
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)engine.RestorePendingSession(text, kDeviceKey);
  (void)engine.PendingPairing();
  engine.ForgetPendingSession();
  return 0;
}
