// Changes to one existing clip: favourites, groups and recognised text.
#include "core/clips/clips.h"

#include "base/json/loose.h"
#include "base/utf8.h"
#include "core/clips/messages.h"
#include "core/model/clip_record.h"
#include "core/model/lookup.h"
#include "core/model/outbox.h"
#include "core/model/steps.h"

namespace qb::core {
namespace {

// The limit on recognised text, in bytes.
constexpr size_t kMaxOcrText = 16000;

}  // namespace

// The shared path of every edit: it reads the stored clip (or fails with not found), applies
// change, adds the clip's group to the group list, and stamps a new version from the state's
// counter and this device as author before queuing an upsert. Since change runs first, a group
// that change sets enters the list.
Status edit(State& state, const PacketKeys& keys, std::string_view id,
            const std::function<void(json::Value&)>& change) {
  ASSIGN_OR_RETURN(json::Value clip, find(state, id));
  change(clip);
  addGroup(state, str(clip.Find(field::kGroup)));
  ASSIGN_OR_RETURN(const int64_t version, tick(state));
  clip.Set(field::kVersion, version);
  clip.Set(field::kAuthor, state.device_id);
  return store(state, keys, kUpsert, clip);
}

// A favourite that is not a boolean counts as false, so the toggle makes it true.
Status Favourite(Vault& vault, std::string_view id) {
  return vault.mutate([&](State& state, const VaultScope& scope) {
    return edit(state, scope.keys, id,
                [](json::Value& clip) { clip.Set(field::kFavourite, !IsTrue(clip, field::kFavourite)); });
  });
}

Status SetFavourite(Vault& vault, std::string_view id, bool value) {
  return vault.mutate([&](State& state, const VaultScope& scope) {
    return edit(state, scope.keys, id, [value](json::Value& clip) { clip.Set(field::kFavourite, value); });
  });
}

Status SetGroup(Vault& vault, std::string_view id, std::string_view name) {
  // An empty name is allowed and clears the group; other names are checked before the vault is
  // entered.
  if (!name.empty() && !ValidGroupName(name)) return Fail(clip_message::kBadGroup);
  return vault.mutate([&](State& state, const VaultScope& scope) {
    return edit(state, scope.keys, id, [name](json::Value& clip) { clip.Set(field::kGroup, name); });
  });
}

Status SetOCR(Vault& vault, std::string_view id, std::string_view text) {
  // Missing clips fail here with not found; the type check comes before the size check.
  ASSIGN_OR_RETURN(const json::Value clip, Find(vault, id));
  if (str(clip.Find(field::kType)) != clip_type::kImage) return Fail(clip_message::kOcrNeedsImage);
  if (text.size() > kMaxOcrText) return Fail(clip_message::kOcrTooLarge);
  // The mutex was released after Find, so the type is examined again on the
  // copy inside the transaction.
  return vault.mutate([&](State& state, const VaultScope& scope) {
    return edit(state, scope.keys, id, [text](json::Value& fresh) {
      // If the clip is no longer an image, it is still stored with a new version, only without the
      // OCR fields.
      if (str(fresh.Find(field::kType)) != clip_type::kImage) return;
      fresh.Set(field::kOcrText, text);
      fresh.Set(field::kOcrComplete, true);
    });
  });
}

}  // namespace qb::core
