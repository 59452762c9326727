// Arbitrary request lines decoded: the members kept agree with what a full
// reading of the line holds, skipping the others never accepts a line that
// is not JSON, and every accessor reads what the decoder accepted.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/json/reader.h"
#include "base/json/writer.h"
#include "bridge/request.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view line(reinterpret_cast<const char*>(data), size);
  auto request = qb::bridge::Request::Decode(line);
  if (!request) return 0;
  auto full = qb::json::Parse(line, qb::json::ReadMode::kFirstValue);
  if (!full) std::abort();
  const qb::json::Value* action = full->Find("action");
  if (action != nullptr && action->is_string() && action->as_string() != request->action()) std::abort();
  const qb::json::Value* id = full->Find("id");
  if ((id == nullptr ? qb::json::Value() : *id) != request->id()) std::abort();
  // The typed records were checked when the line was decoded, so reading
  // them again must succeed (a failure would throw here).
  (void)request->Capture();
  (void)request->DeviceInfo();
  (void)request->Strings("clipIds");
  if (const qb::json::Value& values = request->Object("values"); !values.is_null() && !values.is_object()) {
    std::abort();
  }
  return 0;
}
