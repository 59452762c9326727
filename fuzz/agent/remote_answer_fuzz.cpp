// Decodes arbitrary answers of the agent socket: the first two bytes give the
// status, the rest is the body. Only a 200 answer without an error text may
// succeed.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "agent/forward/socket_client.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const long status = 100 + (data[0] << 8 | data[1]) % 500;
  const std::string_view body(reinterpret_cast<const char*>(data + 2), size - 2);
  auto result = qb::agent::forward::DecodeAnswer(status, body);
  if (result && status != 200) {
    std::fprintf(stderr, "invariant broken: status %ld succeeded\n", status);
    std::abort();
  }
  if (!result && result.error().text().empty()) {
    std::fprintf(stderr, "invariant broken: an empty error text\n");
    std::abort();
  }
  return 0;
}
