// Arbitrary exported pending sign-ins opened under one fixed device key. The
// seeds were sealed under that key by an independent implementation
// (python3-nacl), so mutations reach the snapshot decoding and the reading
// of the restored RSA key.
#include <cstdint>
#include <string_view>

#include "sync/pending_snapshot.h"

namespace {

// The bytes 0, 1, ..., 31.
constexpr std::string_view kDeviceKey = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)qb::sync::OpenPendingSnapshot(text, kDeviceKey);
  return 0;
}
