// Content handed over from other applications through the system's share
// mechanism, stored once per share packet.
#include "core/tasks/tasks.h"

#include "base/json/loose.h"
#include "core/attachments/attachments.h"
#include "core/capture/uri.h"
#include "core/crypto/crypto.h"
#include "core/model/clip_record.h"
#include "core/model/steps.h"
#include "core/tasks/messages.h"

namespace qb::core {
namespace {

// The limits are in bytes and inclusive: exactly 20971520 bytes of file data or 32768 bytes of
// text are accepted.
constexpr size_t kMaxSharedFile = 20971520;  // 20 MiB
constexpr size_t kMaxSharedText = 32768;

// The import result holds the clip id and whether this call created the clip.
json::Value result(std::string_view clip_id, bool imported) {
  json::Value out = json::Value::EmptyObject();
  out.Set(task_field::kClipID, clip_id);
  out.Set(task_field::kImported, imported);
  return out;
}

json::Value SharedText(const State& state, std::string_view id, std::string_view text) {
  // Text that is an absolute URI becomes a link clip, and anything else becomes a text clip. The
  // title is the first line; when there is no newline, find returns npos, so the title is the
  // whole text.
  json::Value clip = NewLocalClip(state, id, IsAbsoluteURI(text) ? clip_type::kLink : clip_type::kText);
  clip.Set(field::kText, text);
  clip.Set(field::kTitle, text.substr(0, text.find('\n')));
  return clip;
}

}  // namespace

Result<json::Value> ImportShared(Vault& vault, std::string_view packet_id, std::string_view text,
                                 std::string_view data, std::string_view name) {
  // The packet id is validated before the vault is touched.
  if (!validID(packet_id)) return Fail(task_message::kBadPacketID);
  json::Value out;
  const Status status = vault.mutate([&](State& state, const VaultScope& scope) -> Status {
    // A packet id already mapped to a nonempty clip id returns that clip with imported false. The
    // new text or data is ignored.
    if (auto known = state.ingress().find(std::string(packet_id));
        known != state.ingress().end() && !known->second.empty()) {
      out = result(known->second, false);
      return {};
    }
    ASSIGN_OR_RETURN(std::string id, newID());
    json::Value clip;
    // A nonempty name selects the file path and ignores the text. Otherwise the data is ignored.
    if (!name.empty()) {
      if (data.size() > kMaxSharedFile) return Fail(task_message::kSharedFileTooLarge);
      ASSIGN_OR_RETURN(const FileKey key, FileKey::Random());
      ASSIGN_OR_RETURN(Chunked chunked, ChunkBytes(assets(scope), data, key, id));
      clip = fileClip(state, id, key, name, chunked.total, std::move(chunked.parts));
    } else {
      if (text.empty() || text.size() > kMaxSharedText) return Fail(task_message::kBadSharedText);
      clip = SharedText(state, id, text);
    }
    RETURN_IF_ERROR(addClip(state, scope.keys, clip, std::nullopt));
    // The packet is recorded only after addClip succeeds. A refused import, such as one excluded
    // by a capture rule, leaves no ingress entry, so the same packet can be offered again.
    state.SetIngress(std::string(packet_id), id);
    out = result(id, true);
    return {};
  });
  if (!status) return Fail(status.error());
  return out;
}

}  // namespace qb::core
