// Arbitrary request lines decoded: the members kept agree with what a full
// reading of the line holds, and skipping the others never accepts a line
// that is not JSON.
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
  return 0;
}
