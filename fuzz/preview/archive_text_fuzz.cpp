// The first byte picks the kind of archive document, the rest is the archive.
#include <cstdint>
#include <iterator>
#include <string_view>

#include "preview/archive.h"

namespace {
constexpr std::string_view kExtensions[] = {".docx", ".xlsx", ".pptx", ".odt",
                                            ".epub", ".zip"};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string_view extension = kExtensions[data[0] % std::size(kExtensions)];
  const auto text = qb::preview::archiveText(
      extension, std::string_view(reinterpret_cast<const char*>(data + 1), size - 1));
  (void)text;
  return 0;
}
