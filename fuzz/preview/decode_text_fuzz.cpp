// Any bytes either decode to valid UTF-8 or fail with a message.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/utf8.h"
#include "preview/decode_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto text = qb::preview::decodeText(
      std::string_view(reinterpret_cast<const char*>(data), size));
  if (!text) return 0;
  for (std::string_view rest = *text; !rest.empty();) {
    const qb::Utf8Rune rune = qb::DecodeUtf8(rest);
    if (rune.code_point == qb::kReplacementChar && rune.size == 1) std::abort();
    rest.remove_prefix(rune.size);
  }
  return 0;
}
