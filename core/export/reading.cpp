// Content handed to the host for previews and to agents in byte windows.
#include "core/export/export.h"

#include "base/json/loose.h"
#include "core/attachments/attachments.h"
#include "core/export/messages.h"
#include "core/export/write_clip.h"
#include "core/model/clip_record.h"
#include "core/model/lookup.h"

namespace qb::core {
namespace {

constexpr int64_t kMaxPreview = 26214400;    // 25 MiB
constexpr int64_t kMaxRangeClip = 104857600;  // 100 MiB
constexpr int64_t kMaxRangeLength = 262144;   // 256 KiB

}  // namespace

Result<SecretBytes> ReadPreview(const Vault& vault, std::string_view id) {
  return vault.Query([id](const State& state, const VaultScope& scope) -> Result<SecretBytes> {
    ASSIGN_OR_RETURN(const json::Value clip, find(state, id));
    const int64_t size = integer(clip.Find(attachment_field::kSize));
    if (size < 0 || size > kMaxPreview || str(clip.Find(field::kType)) == clip_type::kFolder) {
      return Fail(export_message::kPreviewTooLarge);
    }
    SecretBytes content;
    RETURN_IF_ERROR(writeClip(assets(scope), clip, [&content](std::span<const uint8_t> p) -> Status {
      // SecretBytes wipes every buffer it frees, so growing leaves no copy.
      content.insert(content.end(), p.begin(), p.end());
      return {};
    }));
    return content;
  });
}

Result<AttachmentRange> ReadAttachmentRange(const Vault& vault, std::string_view id, int64_t offset,
                                            int64_t length) {
  return vault.Query([&](const State& state, const VaultScope& scope) -> Result<AttachmentRange> {
    ASSIGN_OR_RETURN(const json::Value clip, find(state, id));
    const int64_t total = integer(clip.Find(attachment_field::kSize));
    if (total < 0 || total > kMaxRangeClip || offset < 0 || offset > total || length < 1 ||
        length > kMaxRangeLength) {
      return Fail(export_message::kInvalidRange);
    }
    rangeWriter window{offset, length, 0, {}};
    window.data.reserve(static_cast<size_t>(length));
    // On failure the window's buffer is wiped as it is dropped.
    RETURN_IF_ERROR(writeClip(assets(scope), clip, [&window](std::span<const uint8_t> p) -> Status {
      window.Write(p);
      return {};
    }));
    return AttachmentRange{std::move(window.data), total};
  });
}

}  // namespace qb::core
