// Arbitrary XML straight into the document handlers, past the archive's
// checksums that stop most mutations before them. The first byte picks the
// handler: document text, a shared-string table, or a worksheet (its shared
// strings read from the bytes before the first NUL, the sheet after it).
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "preview/limits.h"
#include "preview/xml_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string_view xml(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 3) {
    case 0: {
      auto text = qb::preview::xmlText(xml);
      if (text && text->size() > qb::preview::limits::kMaxText) std::abort();
      break;
    }
    case 1: {
      (void)qb::preview::sharedStrings(xml);
      break;
    }
    default: {
      const size_t split = xml.find('\0');
      const std::string_view table = split == std::string_view::npos ? std::string_view() : xml.substr(0, split);
      const std::string_view sheet = split == std::string_view::npos ? xml : xml.substr(split + 1);
      auto shared = qb::preview::sharedStrings(table);
      auto text = qb::preview::sheetText(sheet, shared ? *shared : qb::preview::SharedStrings());
      if (text && text->size() > qb::preview::limits::kMaxText) std::abort();
      break;
    }
  }
  return 0;
}
