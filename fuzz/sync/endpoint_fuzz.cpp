// Arbitrary endpoint texts and request paths (separated by the first line
// feed). An accepted endpoint is https, or http on a local host; a resolved
// request URI always begins with a single "/", so no request leaves the
// endpoint's host.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "sync/endpoint.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const size_t split = input.find('\n');
  const std::string_view endpoint_text = input.substr(0, split);
  const std::string_view path = split == std::string_view::npos ? "/vault" : input.substr(split + 1);
  auto endpoint = qb::sync::Endpoint::Parse(endpoint_text);
  if (!endpoint) return 0;
  auto resolved = endpoint->Resolve(path);
  if (!resolved) return 0;
  if (resolved->uri.empty() || resolved->uri.front() != '/' || resolved->uri.starts_with("//")) std::abort();
  return 0;
}
