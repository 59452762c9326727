/*
 * Looks up a clip by id and returns its parsed record, failing when it is absent or marked
 * deleted.
 */
#include "core/model/lookup.h"

#include "core/model/messages.h"

namespace qb::core {

Result<json::Value> find(const State& state, std::string_view id) {
  const auto it = state.clips().find(id);
  if (it == state.clips().end() || it->second.summary().deleted) return Fail(record_message::kClipNotFound);
  return it->second.Record();
}

}  // namespace qb::core
