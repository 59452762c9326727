// Exports of clips to new files and folders. Content is written under a
// ".quenbrook-*.partial" name beside the target, flushed, and moved to the
// target with a rename that never replaces; on failure nothing is left.
#include <cerrno>

#include "base/files.h"
#include "base/json/loose.h"
#include "core/attachments/relative_path.h"
#include "core/export/export_target.h"
#include "core/export/messages.h"
#include "core/export/write_clip.h"
#include "core/model/clip_record.h"
#include "core/model/lookup.h"
#include "core/vault/vault.h"

namespace qb::core {
namespace {

namespace af = attachment_field;

constexpr char kStagePrefix[] = ".quenbrook-";
constexpr char kStageSuffix[] = ".partial";

// Writes the clip's content to a new file at `target`.
Status exportFile(const AssetStore& store, const Context& ctx, const json::Value& clip, const std::string& target) {
  RETURN_IF_ERROR(noTarget(target));
  FileSystem& fs = *store.fs;
  ASSIGN_OR_RETURN(FileSystem::TempFile temp, fs.CreateTemp(DirName(target), kStagePrefix, kStageSuffix));
  Status status = writeClip(store, clip, [&](std::span<const uint8_t> p) -> Status {
    if (ctx.Done()) return ctx.Err();
    return fs.Write(temp.fd, std::string_view(reinterpret_cast<const char*>(p.data()), p.size()), temp.path);
  });
  if (status) status = fs.Sync(temp.fd, temp.path);
  Status closed = fs.Close(temp.fd, temp.path);
  if (status && !closed) status = closed;
  if (status) status = publishExport(fs, temp.path, target);
  if (!status) {
    fs.Remove(temp.path);
    return status;
  }
  return {};
}

// Creates a folder and its missing parents inside the stage, mode 0700.
Status makeFolders(FileSystem& fs, const std::string& stage, std::string_view relative) {
  std::string path = stage;
  while (!relative.empty()) {
    const size_t slash = relative.find('/');
    path = JoinPath(path, relative.substr(0, slash));
    relative = slash == std::string_view::npos ? std::string_view() : relative.substr(slash + 1);
    if (EntryExists(path)) continue;
    RETURN_IF_ERROR(fs.MakeDir(path));
  }
  return {};
}

// Builds the staged tree of a folder clip; the stage exists and is empty.
Status stageFolder(const AssetStore& store, const Context& ctx, const json::Value& clip, const std::string& stage) {
  const std::vector<json::Value> files = objects(clip.Find(af::kFiles));
  for (const std::string& directory : stringsList(clip.Find(af::kDirectories))) {
    RETURN_IF_ERROR(makeFolders(*store.fs, stage, directory));
  }
  const std::vector<json::Value> parts = objects(clip.Find(af::kParts));
  for (const json::Value& file : files) {
    const int64_t start = integer(file.Find(af::kStart));
    const int64_t count = integer(file.Find(af::kCount));
    if (start < 0 || count < 0 || start > static_cast<int64_t>(parts.size()) - count) {
      return Fail(export_message::kInvalidChunkRange);
    }
    const std::string relative = str(file.Find(af::kPath));
    const size_t slash = relative.rfind('/');
    if (slash != std::string::npos) RETURN_IF_ERROR(makeFolders(*store.fs, stage, relative.substr(0, slash)));
    json::Value member = json::Value::EmptyObject();
    member.Set(af::kFileKey, str(clip.Find(af::kFileKey)));
    member.Set(af::kSize, integer(file.Find(af::kSize)));
    json::Array run(parts.begin() + start, parts.begin() + start + count);
    member.Set(af::kParts, json::Value(std::move(run)));
    RETURN_IF_ERROR(exportFile(store, ctx, member, JoinPath(stage, relative)));
  }
  return {};
}

// Every path of the manifest is checked before anything is written.
Status checkManifest(const json::Value& clip) {
  for (const std::string& directory : stringsList(clip.Find(af::kDirectories))) {
    RETURN_IF_ERROR(validateRelative(directory));
  }
  for (const json::Value& file : objects(clip.Find(af::kFiles))) {
    RETURN_IF_ERROR(validateRelative(str(file.Find(af::kPath))));
  }
  return {};
}

}  // namespace

Status noTarget(const std::string& path) {
  RETURN_IF_ERROR(SafePath(path));
  auto st = LinkStat(path);
  if (!st && st.error().system_errno() == ENOENT) return {};
  return Fail(export_message::kTargetExists);
}

Status renameNoReplace(FileSystem& fs, const std::string& from, const std::string& to) {
  return fs.RenameNoReplace(from, to);
}

Status publishExport(FileSystem& fs, const std::string& stage, const std::string& target) {
  RETURN_IF_ERROR(noTarget(target));
  RETURN_IF_ERROR(renameNoReplace(fs, stage, target));
  // The rename is done; a failed flush of the folder changes nothing we could undo.
  (void)fs.SyncDir(DirName(target));
  return {};
}

Status Vault::Export(const Context& ctx, std::string_view id, std::string_view target) const {
  std::lock_guard<std::mutex> lock(mu_);
  RETURN_IF_ERROR(require());
  ASSIGN_OR_RETURN(const json::Value* clip, find(o_.state, id));
  const std::string path = CleanPath(target);
  RETURN_IF_ERROR(noTarget(path));
  const AssetStore store = assets();
  if (str(clip->Find(field::kType)) != clip_type::kFolder) return exportFile(store, ctx, *clip, path);
  RETURN_IF_ERROR(checkManifest(*clip));
  ASSIGN_OR_RETURN(std::string stage, fs_.CreateTempDir(DirName(path), kStagePrefix, kStageSuffix));
  Status status = stageFolder(store, ctx, *clip, stage);
  if (status) status = publishExport(fs_, stage, path);
  if (!status) RemoveTree(stage);
  return status;
}

}  // namespace qb::core
