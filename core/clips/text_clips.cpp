// Adding text and link clips.
#include "base/clock.h"
#include "core/capture/uri.h"
#include "core/clips/messages.h"
#include "core/crypto/crypto.h"
#include "core/crypto/values.h"
#include "core/operations/clip_record.h"
#include "core/operations/steps.h"
#include "core/vault/vault.h"

namespace qb::core {
namespace {

constexpr size_t kMaxTextAndHtml = 32768;

// The first line, without its line feed (a carriage return before it stays).
std::string_view Title(std::string_view text) { return text.substr(0, text.find('\n')); }

}  // namespace

Result<json::Value> Vault::AddText(std::string_view text, std::string_view html,
                                   const std::optional<CaptureContext>& context) {
  json::Value added;
  const Status status = mutate([&](State& state) -> Status {
    if (text.empty() || text.size() + html.size() > kMaxTextAndHtml) return Fail(clip_message::kBadText);
    ASSIGN_OR_RETURN(std::string id, newID());
    json::Value clip = json::Value::EmptyObject();
    clip.Set(field::kID, id);
    clip.Set(field::kType, IsAbsoluteURI(text) ? clip_type::kLink : clip_type::kText);
    clip.Set(field::kText, text);
    clip.Set(field::kTitle, Title(text));
    clip.Set(field::kCreated, NowMillis());
    clip.Set(field::kSourceDevice, state.device_id);
    clip.Set(field::kFavourite, false);
    clip.Set(field::kGroup, "");
    clip.Set(field::kVersion, tick(state));
    clip.Set(field::kAuthor, state.device_id);
    if (!html.empty()) clip.Set(field::kHtml, html);
    RETURN_IF_ERROR(prepareCapture(state, clip, context));
    RETURN_IF_ERROR(store(state, kUpsert, clip));
    added = state.clip_map().at(id);
    return {};
  });
  if (!status) return Fail(status.error());
  return added;
}

}  // namespace qb::core
