// Imports of one file or of bytes in memory, and the checks of asset files
// on disk.
#include "core/attachments/attachments.h"

#include <sys/stat.h>

#include <cerrno>

#include "base/json/loose.h"
#include "core/attachments/messages.h"
#include "core/crypto/crypto.h"
#include "core/model/clip_record.h"
#include "core/model/lookup.h"
#include "core/model/messages.h"
#include "core/model/outbox.h"
#include "core/model/steps.h"

namespace qb::core {
namespace {

// Limit for ImportBytes, compared with data.size(): exactly 26214400 bytes is accepted, one more
// byte is refused.
constexpr size_t kMaxMemoryImport = 26214400;  // 25 MiB

}  // namespace

AssetStore assets(const VaultScope& scope) {
  // The strings are copied, but the store keeps a pointer to scope.fs, so it must not outlive the
  // scope.
  return AssetStore{std::string(scope.dir), std::string(scope.keys.vault_id), &scope.fs};
}

Result<std::string> AssetPath(const Vault& vault, std::string_view id) {
  return vault.Query([id](const State&, const VaultScope& scope) { return assetPath(scope.dir, id); });
}

Status addClip(State& state, const PacketKeys& keys, json::Value& clip, const std::optional<CaptureContext>& context) {
  // The capture gate runs first, so a refused clip returns before tick is called and before
  // anything is stored. The version tick returns is stamped on the clip before store writes it as
  // an upsert.
  RETURN_IF_ERROR(prepareCapture(state, clip, context));
  ASSIGN_OR_RETURN(const int64_t version, tick(state));
  clip.Set(field::kVersion, version);
  return store(state, keys, kUpsert, clip);
}

Result<json::Value> ImportFile(Vault& vault, const Context& ctx, std::string_view path,
                               const std::optional<CaptureContext>& context) {
  // Any failing step returns before addClip, so no clip record is added; the returned string is
  // the new clip's id.
  return vault.MutateAdding([&](State& state, const VaultScope& scope) -> Result<std::string> {
    ASSIGN_OR_RETURN(const FileKey key, FileKey::Random());
    ChunkBuffer buffer = NewChunkBuffer();
    // The cleaned path is split so the file is opened by name inside its folder's handle, not
    // through the full path.
    const std::string file = CleanPath(path);
    ASSIGN_OR_RETURN(const Directory folder, Directory::Open(DirName(file)));
    const std::string name = BaseName(file);
    ASSIGN_OR_RETURN(json::Value clip, fileSnapshot(assets(scope), buffer, state, folder, name, key, name, ctx));
    RETURN_IF_ERROR(addClip(state, scope.keys, clip, context));
    // The id is the one fileSnapshot placed in the clip.
    return str(clip.Find(field::kID));
  });
}

Result<json::Value> ImportBytes(Vault& vault, std::string_view data, std::string_view name,
                                const std::optional<CaptureContext>& context) {
  return vault.MutateAdding([&](State& state, const VaultScope& scope) -> Result<std::string> {
    // Both checks come before newID and FileKey::Random, so a refused import draws no id or key
    // and writes no chunk.
    if (data.size() > kMaxMemoryImport) return Fail(attachment_message::kMemoryImportTooLarge);
    if (name.empty()) return Fail(attachment_message::kFilenameRequired);
    ASSIGN_OR_RETURN(std::string id, newID());
    ASSIGN_OR_RETURN(const FileKey key, FileKey::Random());
    ASSIGN_OR_RETURN(Chunked chunked, ChunkBytes(assets(scope), data, key, id));
    json::Value clip = fileClip(state, id, key, name, chunked.total, std::move(chunked.parts));
    RETURN_IF_ERROR(addClip(state, scope.keys, clip, context));
    return id;
  });
}

Result<bool> LocalAssetsAvailable(const Vault& vault, std::string_view id) {
  return vault.Query([id](const State& state, const VaultScope& scope) -> Result<bool> {
    // A text clip is answered from its summary; of another, only its parts
    // and size are read.
    const auto stored = state.clips().find(id);
    // A deleted clip is reported exactly like a missing one.
    if (stored == state.clips().end() || stored->second.summary().deleted) return Fail(record_message::kClipNotFound);
    if (TextLikeType(stored->second.summary().type)) return true;
    ASSIGN_OR_RETURN(const json::Value clip, stored->second.Members({attachment_field::kParts, attachment_field::kSize}));
    const std::vector<json::Value> parts = objects(clip.Find(attachment_field::kParts));
    // With no parts, the clip is available only if its recorded size is 0, as for an empty file. A
    // non-zero size with no parts gives false.
    if (parts.empty()) return integer(clip.Find(attachment_field::kSize)) == 0;
    for (const json::Value& part : parts) {
      ASSIGN_OR_RETURN(std::string path, assetPath(scope.dir, str(part.Find(field::kID))));
      auto st = LinkStat(path);
      if (!st) {
        // A missing asset file gives false, not an error; any other stat failure is returned.
        if (st.error().system_errno() == ENOENT) return false;
        return Fail(st.error());
      }
      // A part counts only as a regular file whose size equals the size recorded for it. For
      // example, 4096 recorded and 4000 on disk gives false, and the first such part ends the
      // check.
      if (!S_ISREG(st->st_mode) || st->st_size != integer(part.Find(attachment_field::kSize))) return false;
    }
    return true;
  });
}

Result<bool> ListedAssetsAvailable(const Vault& vault, std::string_view id, std::string_view type) {
  // Text-like types return true without consulting the vault, even for an unknown id. Other types
  // go to LocalAssetsAvailable, which also rejects deleted clips.
  if (TextLikeType(type)) return true;
  return LocalAssetsAvailable(vault, id);
}

}  // namespace qb::core
