// Arbitrary text through the link rule of new text clips and the host
// checks of capture rules.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/capture/patterns.h"
#include "core/capture/uri.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (qb::core::IsAbsoluteURI(text)) {
    // A link is one line that starts with a scheme.
    if (text.find_first_of(std::string_view("\n\r\t\0", 4)) != std::string_view::npos) std::abort();
    const char first = text[0];
    if (!((first >= 'a' && first <= 'z') || (first >= 'A' && first <= 'Z'))) std::abort();
    if (text.find(':') == std::string_view::npos) std::abort();
  }
  if (qb::core::IsBareHostName(text)) {
    const auto host = qb::core::WebURLHost("https://" + std::string(text));
    if (!host || *host != text) std::abort();
  }
  for (std::string_view url : qb::core::FindWebURLs(text)) {
    if (url.empty()) std::abort();
    (void)qb::core::WebURLHost(url);
  }
  return 0;
}
