#include "core/model/lookup.h"

#include "core/model/clip_record.h"
#include "core/model/messages.h"

namespace qb::core {

Result<const json::Value*> find(const State& state, std::string_view id) {
  const json::Object& clips = state.clip_map();
  const auto it = clips.find(id);
  if (it == clips.end() || IsDeleted(it->second)) return Fail(record_message::kClipNotFound);
  return &it->second;
}

}  // namespace qb::core
