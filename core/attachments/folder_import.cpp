// Import of a folder tree as one clip with a manifest of its files and
// sub-folders.
#include "core/attachments/attachments.h"

#include <sys/stat.h>

#include <algorithm>
#include <optional>

#include "base/json/loose.h"
#include "base/json/writer.h"
#include "core/attachments/messages.h"
#include "core/attachments/relative_path.h"
#include "core/crypto/crypto.h"
#include "core/model/clip_record.h"

namespace qb::core {
namespace {

namespace af = attachment_field;

constexpr size_t kMaxEntries = 200;
constexpr size_t kMaxFolderParts = 300;
constexpr size_t kMaxManifest = 60000;

struct Entry {
  std::string relative;  // below the root, "/"-separated
  std::string folder;    // `relative` of the folder holding it ("" for the root)
  std::string name;      // its name in that folder
  struct stat status;    // as the walk saw it, not following a link
};

// The root of an import, opened without following a link on the way, and
// every entry below it.
struct Tree {
  Directory root;
  std::vector<Entry> entries;
};

// Depth first, each folder's entries in ascending byte order, a folder
// before its contents. Folders are entered through handles, never by path.
Status Walk(const Directory& dir, const std::string& prefix, std::vector<Entry>& out) {
  ASSIGN_OR_RETURN(std::vector<std::string> names, dir.List());
  for (std::string& name : names) {
    if (out.size() >= kMaxEntries) return Fail(attachment_message::kTooManyEntries);
    ASSIGN_OR_RETURN(struct stat st, dir.StatEntry(name));
    if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode)) return Fail(attachment_message::kSpecialEntry);
    std::string relative = prefix.empty() ? name : prefix + "/" + name;
    RETURN_IF_ERROR(validateRelative(relative));
    out.push_back(Entry{relative, prefix, std::move(name), st});
    if (S_ISDIR(st.st_mode)) {
      ASSIGN_OR_RETURN(const Directory below, dir.OpenBelow(out.back().name));
      RETURN_IF_ERROR(Walk(below, relative, out));
    }
  }
  return {};
}

// Every entry below the root (the root itself not listed), checked.
Result<Tree> folderEntries(const std::string& root) {
  ASSIGN_OR_RETURN(const Directory parent, Directory::Open(DirName(root)));
  const std::string name = BaseName(root);
  ASSIGN_OR_RETURN(struct stat st, parent.StatEntry(name));
  if (S_ISLNK(st.st_mode)) return Fail(kSymlinkRejected);
  if (!S_ISDIR(st.st_mode)) return Fail(attachment_message::kRealFolderRequired);
  ASSIGN_OR_RETURN(Directory top, parent.OpenBelow(name));
  Tree tree{std::move(top), {}};
  RETURN_IF_ERROR(Walk(tree.root, "", tree.entries));
  return tree;
}

bool SameEntries(const std::vector<Entry>& a, const std::vector<Entry>& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](const Entry& x, const Entry& y) { return x.relative == y.relative; });
}

}  // namespace

Result<json::Value> ImportFolder(Vault& vault, const Context& ctx, std::string_view path,
                                 const std::optional<CaptureContext>& context) {
  return vault.MutateAdding([&](State& state, const VaultScope& scope) -> Result<std::string> {
    const std::string root = CleanPath(path);
    ASSIGN_OR_RETURN(const Tree tree, folderEntries(root));
    ASSIGN_OR_RETURN(const FileKey key, FileKey::Random());
    ChunkBuffer buffer = NewChunkBuffer();
    json::Value files = json::Value::EmptyArray();
    json::Value directories = json::Value::EmptyArray();
    json::Value parts = json::Value::EmptyArray();
    int64_t total = 0;
    // Files are opened in their folder's handle, reached from the root's
    // one step at a time; consecutive files of one folder share it.
    std::optional<Directory> folder;
    std::string folder_relative;
    for (const Entry& entry : tree.entries) {
      if (S_ISDIR(entry.status.st_mode)) {
        directories.as_array().push_back(entry.relative);
        continue;
      }
      // Refused before reading when the size the walk saw is already too much.
      if (total + entry.status.st_size > kMaxImportSize) return Fail(attachment_message::kFolderTooLarge);
      if (!folder || folder_relative != entry.folder) {
        ASSIGN_OR_RETURN(folder, tree.root.OpenBelow(entry.folder));
        folder_relative = entry.folder;
      }
      // Each file is sealed under the fresh id its snapshot draws; the
      // stored contexts are what open its parts later.
      ASSIGN_OR_RETURN(json::Value snapshot,
                       fileSnapshot(assets(scope), buffer, state, *folder, entry.name, key, entry.name, ctx));
      // The folder's size is the sum of the bytes actually stored, which
      // differ from the walk's status should the file have changed since.
      const int64_t size = integer(snapshot.Find(af::kSize));
      total += size;
      if (total > kMaxImportSize) return Fail(attachment_message::kFolderTooLarge);
      json::Value& file_parts = *snapshot.Find(af::kParts);
      json::Value file = json::Value::EmptyObject();
      file.Set(af::kPath, entry.relative);
      file.Set(af::kSize, size);
      file.Set(af::kStart, static_cast<int64_t>(parts.as_array().size()));
      file.Set(af::kCount, static_cast<int64_t>(file_parts.as_array().size()));
      files.as_array().push_back(std::move(file));
      for (json::Value& part : file_parts.as_array()) parts.as_array().push_back(std::move(part));
      if (parts.as_array().size() > kMaxFolderParts) return Fail(attachment_message::kTooManyChunks);
    }
    auto again = folderEntries(root);
    if (!again || !SameEntries(tree.entries, again->entries)) return Fail(attachment_message::kFolderChanged);
    ASSIGN_OR_RETURN(std::string id, newID());
    json::Value clip = fileClip(state, id, key, BaseName(root), total, std::move(parts));
    clip.Set(field::kType, clip_type::kFolder);
    clip.Set(af::kFiles, std::move(files));
    clip.Set(af::kDirectories, std::move(directories));
    ASSIGN_OR_RETURN(std::string manifest, json::Marshal(clip));
    if (manifest.size() > kMaxManifest) return Fail(attachment_message::kManifestTooLarge);
    RETURN_IF_ERROR(addClip(state, scope.keys, clip, context));
    return id;
  });
}

}  // namespace qb::core
