/*
 * Feeds arbitrary bytes to the RTF text extractor and discards the result, so only crashes count.
 */
#include <cstdint>
#include <string_view>

#include "preview/rtf.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto text =
      qb::preview::rtfText(std::string_view(reinterpret_cast<const char*>(data), size));
  (void)text;
  return 0;
}
