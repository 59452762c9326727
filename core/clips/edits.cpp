// Changes to one existing clip: favourites, groups and recognised text.
#include "base/json/loose.h"
#include "base/utf8.h"
#include "core/clips/messages.h"
#include "core/model/clip_record.h"
#include "core/model/lookup.h"
#include "core/model/steps.h"
#include "core/vault/vault.h"

namespace qb::core {
namespace {

constexpr size_t kMaxOcrText = 16000;

}  // namespace

Status Vault::edit(State& state, std::string_view id, const std::function<void(json::Value&)>& change) {
  ASSIGN_OR_RETURN(const json::Value* found, find(state, id));
  json::Value clip = *found;
  change(clip);
  addGroup(state, str(clip.Find(field::kGroup)));
  clip.Set(field::kVersion, tick(state));
  clip.Set(field::kAuthor, state.device_id);
  return store(state, kUpsert, clip);
}

Status Vault::Favourite(std::string_view id) {
  return mutate([&](State& state) {
    return edit(state, id, [](json::Value& clip) { clip.Set(field::kFavourite, !IsTrue(clip, field::kFavourite)); });
  });
}

Status Vault::SetFavourite(std::string_view id, bool value) {
  return mutate([&](State& state) {
    return edit(state, id, [value](json::Value& clip) { clip.Set(field::kFavourite, value); });
  });
}

Status Vault::SetGroup(std::string_view id, std::string_view name) {
  if (!name.empty() && !validGroupName(name)) return Fail(clip_message::kBadGroup);
  return mutate([&](State& state) {
    return edit(state, id, [name](json::Value& clip) { clip.Set(field::kGroup, name); });
  });
}

Status Vault::SetOCR(std::string_view id, std::string_view text) {
  ASSIGN_OR_RETURN(const json::Value clip, Find(id));
  if (str(clip.Find(field::kType)) != clip_type::kImage) return Fail(clip_message::kOcrNeedsImage);
  if (text.size() > kMaxOcrText) return Fail(clip_message::kOcrTooLarge);
  // The mutex was released after Find, so the type is examined again on the
  // copy inside the transaction.
  return mutate([&](State& state) {
    return edit(state, id, [text](json::Value& fresh) {
      if (str(fresh.Find(field::kType)) != clip_type::kImage) return;
      fresh.Set(field::kOcrText, text);
      fresh.Set(field::kOcrComplete, true);
    });
  });
}

}  // namespace qb::core
