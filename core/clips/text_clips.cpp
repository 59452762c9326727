// Adding text and link clips.
#include "core/clips/clips.h"

#include "base/json/loose.h"
#include "core/capture/uri.h"
#include "core/clips/messages.h"
#include "core/crypto/crypto.h"
#include "core/model/clip_record.h"
#include "core/model/outbox.h"
#include "core/model/steps.h"

namespace qb::core {
namespace {

// Text and HTML count together, so 30000 bytes of text leave at most 2768 for HTML.
constexpr size_t kMaxTextAndHtml = 32768;

// The first line, without its line feed (a carriage return before it stays).
std::string_view Title(std::string_view text) { return text.substr(0, text.find('\n')); }

}  // namespace

Result<json::Value> AddText(Vault& vault, std::string_view text, std::string_view html,
                            const std::optional<CaptureContext>& context) {
  return vault.MutateAdding([&](State& state, const VaultScope& scope) -> Result<std::string> {
    // Checked inside the callback, so empty or oversized text fails before an id is drawn or
    // anything is stored.
    if (text.empty() || text.size() + html.size() > kMaxTextAndHtml) return Fail(clip_message::kBadText);
    ASSIGN_OR_RETURN(std::string id, newID());
    // Text that IsAbsoluteURI accepts becomes a link clip; any other text becomes a plain one.
    json::Value clip = NewLocalClip(state, id, IsAbsoluteURI(text) ? clip_type::kLink : clip_type::kText);
    clip.Set(field::kText, text);
    // For "a\r\nb" the title is "a\r"; text with no line feed is its own title.
    clip.Set(field::kTitle, Title(text));
    ASSIGN_OR_RETURN(const int64_t version, tick(state));
    clip.Set(field::kVersion, version);
    // A clip without HTML gets no html field at all.
    if (!html.empty()) clip.Set(field::kHtml, html);
    RETURN_IF_ERROR(prepareCapture(state, clip, context));
    RETURN_IF_ERROR(store(state, scope.keys, kUpsert, clip));
    return id;
  });
}

}  // namespace qb::core
