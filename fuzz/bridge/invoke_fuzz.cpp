// Arbitrary request lines: every line gets exactly one well-formed JSON
// response with "ok" and, when it failed, "error".
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "base/json/reader.h"
#include "bridge/client.h"

namespace {

qb::bridge::Client& SharedClient() {
  static auto* client = [] {
    char pattern[] = "/tmp/qb-fuzz-client-XXXXXX";
    return qb::bridge::Client::NewClient(::mkdtemp(pattern)).release();
  }();
  return *client;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string response = SharedClient().Invoke(std::string_view(reinterpret_cast<const char*>(data), size));
  auto parsed = qb::json::Parse(response);
  if (!parsed || !parsed->is_object()) std::abort();
  const qb::json::Value* ok = parsed->Find("ok");
  if (ok == nullptr || !ok->is_bool()) std::abort();
  if (!ok->as_bool() && parsed->Find("error") == nullptr) std::abort();
  if (response.find('\n') != std::string::npos) std::abort();
  return 0;
}
