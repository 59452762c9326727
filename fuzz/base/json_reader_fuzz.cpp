// Reads arbitrary text as JSON; whatever reads must write canonically and
// read back to the same value (invalid UTF-8, written as \ufffd, aside),
// and its canonical text must be stable from then on.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/json/reader.h"
#include "base/json/writer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  for (auto mode : {qb::json::ReadMode::kExact, qb::json::ReadMode::kFirstValue}) {
    auto value = qb::json::Parse(text, mode);
    if (!value) continue;
    auto canonical = qb::json::Marshal(*value);
    if (!canonical) std::abort();  // every parsed value is writable
    auto again = qb::json::Parse(*canonical);
    if (!again) std::abort();
    const bool had_invalid_utf8 = canonical->find("\\ufffd") != std::string::npos;
    if (!had_invalid_utf8 && !(*again == *value)) std::abort();
    auto canonical_again = qb::json::Marshal(*again);
    if (!canonical_again) std::abort();
    auto third = qb::json::Parse(*canonical_again);
    if (!third || qb::json::Marshal(*third).value() != *canonical_again) std::abort();
    (void)qb::json::MarshalStandard(*value);
  }
  return 0;
}
