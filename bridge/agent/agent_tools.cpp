// The library tools agents call, run by the authorization service once a
// call is authorised.
#include <algorithm>

#include "agent/tools.h"
#include "base/encoding.h"
#include "base/utf8.h"
#include "bridge/agent/agent_backend.h"
#include "bridge/agent/agent_view.h"
#include "bridge/agent/messages.h"
#include "core/attachments/attachments.h"
#include "core/clips/clips.h"
#include "core/export/export.h"
#include "core/model/unicode_text.h"

namespace qb::bridge {
namespace {

using agent::ToolId;

// A search result's texts longer than this are cut to their first code
// points.
constexpr size_t kLongTextBytes = 1000;
// 250 code points of at most four bytes each come to at most 1000 bytes, so a cut text is never
// longer than kLongTextBytes.
constexpr size_t kCutCodePoints = 250;

// The argument when it is a text, else "".
std::string TextArg(const json::Value& args, std::string_view key) {
  const json::Value* value = args.Find(key);
  // A missing key and a non-text value such as a number or null both give "", so an id of 5 is
  // read as no id.
  return value != nullptr && value->is_string() ? value->as_string() : std::string();
}

// The first `count` code points, each invalid byte counting (and written)
// as U+FFFD.
std::string FirstCodePoints(std::string_view text, size_t count) {
  std::string out;
  // The loop also ends when the text runs out, so a short text comes back whole except that its
  // invalid bytes are replaced.
  for (size_t i = 0; i < count && !text.empty(); ++i) {
    const Utf8Rune rune = DecodeUtf8(text);
    AppendUtf8(out, rune.code_point);
    text.remove_prefix(rune.size);
  }
  return out;
}

// Cuts long texts of a search result's view, marking it "truncated".
void CutLongTexts(json::Value& view) {
  // Each key is checked on its own: a 1200-byte "text" is cut while a 900-byte "html" is kept, and
  // "truncated" is set once either is cut.
  for (std::string_view key : {"text", "html"}) {
    json::Value* member = view.Find(key);
    // Sizes are in bytes, so a text of exactly 1000 bytes is kept whole.
    if (member == nullptr || !member->is_string() || member->as_string().size() <= kLongTextBytes) continue;
    *member = json::Value(FirstCodePoints(member->as_string(), kCutCodePoints));
    view.Set("truncated", true);
  }
}

// Lets createClip and createGroup refuse an empty or blank text with the same code as an oversized
// one.
bool HoldsNonSpace(std::string_view text) { return !core::TrimSpace(text).empty(); }

json::Value Pending(std::string_view key, json::Value value) {
  return json::Object{{std::string(key), std::move(value)}, {"sync", "pending"}};
}

}  // namespace

Result<json::Value> AgentBackend::Execute(const Context& ctx, const agent::Tool& tool, const json::Value& args) {
  // The id is read and length-checked before dispatch, so an id over kMaxIdBytes fails every tool,
  // including the ones that take no id.
  const std::string id = TextArg(args, "id");
  if (id.size() > agent::kMaxIdBytes) return Fail(agent_codes::kInvalidId);
  switch (tool.id) {
    case ToolId::kGetClip: {
      // visible fails with record_not_found for missing and deleted records alike.
      ASSIGN_OR_RETURN(const json::Value record, visible(vault_, id));
      return AgentRecord(record);
    }
    case ToolId::kSearchClips:
      return searchClips(args);
    case ToolId::kListGroups:
      return listGroups();
    case ToolId::kReadAttachment:
      return readAttachment(ctx, id, args);
    case ToolId::kCreateClip:
      // Only the change tools go through NoteChange; reads never call the change callback.
      return NoteChange(createClip(args));
    case ToolId::kCreateGroup:
      return NoteChange(createGroup(args));
    case ToolId::kMoveClip:
    case ToolId::kDeleteClip:
    case ToolId::kSetFavourite:
      return NoteChange(changeClip(tool.id, id, args));
    // The service answers these itself.
    case ToolId::kConnect:
    case ToolId::kRequestDelete:
    case ToolId::kDeletionStatus:
      break;
  }
  // Reached by the three tools the service answers itself and by any tool id the switch does not
  // name.
  return Fail(agent_codes::kUnknownTool);
}

Result<json::Value> AgentBackend::NoteChange(Result<json::Value> result) {
  // Only a successful change with a callback set calls it; a failure passes through unchanged, so
  // nothing is signalled for it.
  if (result && changed_) changed_();
  return result;
}

Result<json::Value> AgentBackend::searchClips(const json::Value& args) {
  const std::string query = TextArg(args, "query");
  const std::string group = TextArg(args, "group");
  const std::string type = TextArg(args, "type");
  // Limits are in bytes and are checked before the vault is searched.
  if (query.size() > agent::kMaxQueryBytes || group.size() > agent::kMaxFilterGroupBytes ||
      type.size() > agent::kMaxTypeBytes) {
    return Fail(agent_codes::kQueryTooLarge);
  }
  auto limit = agentInt(args, "limit", agent::kDefaultSearchLimit, agent::kMaxSearchLimit);
  // agentInt accepts 0, so a zero limit is refused here; an absent limit becomes
  // kDefaultSearchLimit.
  if (!limit || *limit == 0) return Fail(agent_codes::kInvalidLimit);
  ASSIGN_OR_RETURN(const int64_t offset, agentInt(args, "offset", 0, agent::kMaxSearchOffset));
  ASSIGN_OR_RETURN(const core::TextWindow window,
                   core::ListTextRange(vault_, query, type, group, false, static_cast<size_t>(offset),
                                       static_cast<size_t>(*limit)));
  const size_t total = window.total;
  // With total 30, offset 20 and limit 20 the window holds 10, so end is 30 and hasMore false; an
  // offset of 50 with an empty window still gives nextOffset 30.
  const size_t end = std::min(static_cast<size_t>(offset), total) + window.size();
  json::Array views;
  for (size_t i = 0; i < window.size(); ++i) {
    ASSIGN_OR_RETURN(json::Value view, AgentRecordOfText(window.record(i)));
    CutLongTexts(view);
    views.push_back(std::move(view));
  }
  return json::Value(json::Object{
      {"records", std::move(views)}, {"nextOffset", static_cast<int64_t>(end)}, {"hasMore", end < total}});
}

Result<json::Value> AgentBackend::listGroups() {
  json::Array groups;
  RETURN_IF_ERROR(vault_.Read([&groups](const core::State& state) {
    for (const std::string& name : state.groups()) groups.emplace_back(name);
  }));
  return json::Value(json::Object{{"groups", std::move(groups)}});
}

Result<json::Value> AgentBackend::readAttachment(const Context& ctx, const std::string& id,
                                                 const json::Value& args) {
  ASSIGN_OR_RETURN(const json::Value record, visible(vault_, id));
  // An absent length reads the largest window, and a zero one is refused next.
  ASSIGN_OR_RETURN(const int64_t offset, agentInt(args, "offset", 0, agent::kMaxAttachmentOffset));
  auto length = agentInt(args, "length", agent::kMaxAttachmentWindow, agent::kMaxAttachmentWindow);
  if (!length || *length == 0) return Fail(agent_codes::kInvalidLength);
  // Content that is not on this device yet comes from the cloud first.
  auto local = core::LocalAssetsAvailable(vault_, id);
  // A failed availability check is treated like missing content, so a download is tried either
  // way.
  if (!local || !*local) {
    if (!engine_.DownloadAssets(ctx, id)) return Fail(agent_codes::kDownloadFailed);
  }
  auto range = core::ReadAttachmentRange(vault_, id, offset, *length);
  // Every read failure maps to this one code, so no detail of the local failure reaches the agent.
  if (!range) return Fail(agent_codes::kAttachmentUnavailable);
  // Offset 100 reading 50 bytes of a 400-byte attachment gives nextOffset 150 and hasMore true.
  const auto read = static_cast<int64_t>(range->data.size());
  json::Object result{{"id", id},
                      {"base64", Base64Encode(std::span<const uint8_t>(range->data.data(), range->data.size()))},
                      {"nextOffset", offset + read},
                      {"hasMore", offset + read < range->total}};
  // Both keys are always in the answer, set to null when the record lacks them.
  for (std::string_view key : {"name", "type"}) {
    const json::Value* member = record.Find(key);
    result.emplace(std::string(key), member != nullptr ? *member : json::Value());
  }
  return json::Value(std::move(result));
}

Result<json::Value> AgentBackend::createClip(const json::Value& args) {
  const std::string text = TextArg(args, "text");
  if (!HoldsNonSpace(text) || text.size() > agent::kMaxCreateTextBytes) return Fail(agent_codes::kTextSize);
  ASSIGN_OR_RETURN(const json::Value record, core::AddText(vault_, text, "", std::nullopt));
  const json::Value* id = record.Find("id");
  // The answer holds null as its id when the stored record has none.
  return Pending("id", id != nullptr ? *id : json::Value());
}

Result<json::Value> AgentBackend::createGroup(const json::Value& args) {
  const std::string name = TextArg(args, "name");
  if (!HoldsNonSpace(name) || name.size() > agent::kMaxGroupBytes) return Fail(agent_codes::kInvalidGroup);
  RETURN_IF_ERROR(core::AddGroup(vault_, name));
  return Pending("group", name);
}

Result<json::Value> AgentBackend::changeClip(agent::ToolId tool, const std::string& id, const json::Value& args) {
  // The record must be live before any change; a missing one fails here, so NoteChange does not
  // signal it.
  RETURN_IF_ERROR(visible(vault_, id));
  if (tool == ToolId::kMoveClip) {
    const std::string group = TextArg(args, "group");
    // Unlike createGroup, an empty or blank group passes; only its length is checked.
    if (group.size() > agent::kMaxGroupBytes) return Fail(agent_codes::kGroupTooLong);
    RETURN_IF_ERROR(core::SetGroup(vault_, id, group));
  } else if (tool == ToolId::kDeleteClip) {
    RETURN_IF_ERROR(core::Delete(vault_, id));
  } else {
    const json::Value* value = args.Find("value");
    // Only a JSON boolean is accepted; the text "true" or the number 1 fails.
    if (value == nullptr || !value->is_bool()) return Fail(agent_codes::kBooleanRequired);
    RETURN_IF_ERROR(core::SetFavourite(vault_, id, value->as_bool()));
  }
  return Pending("id", id);
}

}  // namespace qb::bridge
