// Import of a folder tree as one clip with a manifest of its files and
// sub-folders.
#include <sys/stat.h>

#include <algorithm>

#include "base/json/loose.h"
#include "base/json/writer.h"
#include "core/attachments/asset_store.h"
#include "core/attachments/messages.h"
#include "core/attachments/relative_path.h"
#include "core/crypto/crypto.h"
#include "core/model/clip_record.h"
#include "core/vault/vault.h"

namespace qb::core {
namespace {

namespace af = attachment_field;

constexpr size_t kMaxEntries = 200;
constexpr size_t kMaxFolderParts = 300;
constexpr size_t kMaxManifest = 60000;

struct Entry {
  std::string path;      // full path
  std::string relative;  // below the root, "/"-separated
};

// Depth first, each folder's entries in ascending byte order, a folder
// before its contents.
Status Walk(const std::string& dir, const std::string& prefix, std::vector<Entry>& out) {
  ASSIGN_OR_RETURN(std::vector<std::string> names, ListDir(dir));
  for (const std::string& name : names) {
    if (out.size() >= kMaxEntries) return Fail(attachment_message::kTooManyEntries);
    Entry entry{JoinPath(dir, name), prefix.empty() ? name : prefix + "/" + name};
    ASSIGN_OR_RETURN(struct stat st, LinkStat(entry.path));
    if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode)) return Fail(attachment_message::kSpecialEntry);
    RETURN_IF_ERROR(validateRelative(entry.relative));
    const bool folder = S_ISDIR(st.st_mode);
    out.push_back(entry);
    if (folder) RETURN_IF_ERROR(Walk(entry.path, entry.relative, out));
  }
  return {};
}

// Every entry below the root (the root itself not listed), checked.
Result<std::vector<Entry>> folderEntries(const std::string& root) {
  RETURN_IF_ERROR(SafePath(root));
  ASSIGN_OR_RETURN(struct stat st, LinkStat(root));
  if (!S_ISDIR(st.st_mode)) return Fail(attachment_message::kRealFolderRequired);
  std::vector<Entry> entries;
  RETURN_IF_ERROR(Walk(root, "", entries));
  return entries;
}

}  // namespace

Result<json::Value> Vault::ImportFolder(const Context& ctx, std::string_view path,
                                        const std::optional<CaptureContext>& context) {
  return mutateAdding([&](State& state) -> Result<std::string> {
    const std::string root = CleanPath(path);
    ASSIGN_OR_RETURN(std::vector<Entry> entries, folderEntries(root));
    ASSIGN_OR_RETURN(std::string key, randomKey());
    ChunkBuffer buffer = NewChunkBuffer();
    json::Value files = json::Value::EmptyArray();
    json::Value directories = json::Value::EmptyArray();
    json::Value parts = json::Value::EmptyArray();
    int64_t total = 0;
    for (const Entry& entry : entries) {
      ASSIGN_OR_RETURN(struct stat st, LinkStat(entry.path));
      if (S_ISDIR(st.st_mode)) {
        directories.as_array().push_back(entry.relative);
        continue;
      }
      total += st.st_size;
      if (total > kMaxImportSize) return Fail(attachment_message::kFolderTooLarge);
      // Each file is sealed under the fresh id its snapshot draws; the
      // stored contexts are what open its parts later.
      ASSIGN_OR_RETURN(json::Value snapshot,
                       fileSnapshot(assets(), buffer, state, entry.path, key, BaseName(entry.path), ctx));
      json::Value& file_parts = *snapshot.Find(af::kParts);
      json::Value file = json::Value::EmptyObject();
      file.Set(af::kPath, entry.relative);
      file.Set(af::kSize, integer(snapshot.Find(af::kSize)));
      file.Set(af::kStart, static_cast<int64_t>(parts.as_array().size()));
      file.Set(af::kCount, static_cast<int64_t>(file_parts.as_array().size()));
      files.as_array().push_back(std::move(file));
      for (json::Value& part : file_parts.as_array()) parts.as_array().push_back(std::move(part));
      if (parts.as_array().size() > kMaxFolderParts) return Fail(attachment_message::kTooManyChunks);
    }
    auto again = folderEntries(root);
    if (!again || again->size() != entries.size() ||
        !std::equal(entries.begin(), entries.end(), again->begin(),
                    [](const Entry& a, const Entry& b) { return a.path == b.path; })) {
      return Fail(attachment_message::kFolderChanged);
    }
    ASSIGN_OR_RETURN(std::string id, newID());
    json::Value clip = fileClip(state, id, key, BaseName(root), total, std::move(parts));
    clip.Set(field::kType, clip_type::kFolder);
    clip.Set(af::kFiles, std::move(files));
    clip.Set(af::kDirectories, std::move(directories));
    ASSIGN_OR_RETURN(std::string manifest, json::Marshal(clip));
    if (manifest.size() > kMaxManifest) return Fail(attachment_message::kManifestTooLarge);
    RETURN_IF_ERROR(addClip(state, clip, context));
    return id;
  });
}

}  // namespace qb::core
