// Exports of clips to new files and folders. Content is written under a
// ".quenbrook-*.partial" name beside the target, flushed, and moved to the
// target with a rename that never replaces; on failure nothing is left.
// Every step after the target's folder is opened works through directory
// handles, so no folder swapped for a link can lead a write elsewhere.
#include "core/export/export.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <set>

#include "base/files.h"
#include "base/json/loose.h"
#include "core/attachments/attachments.h"
#include "core/attachments/relative_path.h"
#include "core/export/export_target.h"
#include "core/export/messages.h"
#include "core/export/write_clip.h"
#include "core/model/clip_record.h"
#include "core/model/lookup.h"

namespace qb::core {
namespace {

namespace af = attachment_field;

constexpr char kStagePrefix[] = ".quenbrook-";
constexpr char kStageSuffix[] = ".partial";

// Writes the clip's content to a new file `name` in `dir`.
Status exportFile(const AssetStore& store, const Context& ctx, const json::Value& clip, const Directory& dir,
                  std::string_view name) {
  RETURN_IF_ERROR(noTarget(dir, name));
  FileSystem& fs = *store.fs;
  ASSIGN_OR_RETURN(FileSystem::TempFile temp, fs.CreateTempAt(dir, kStagePrefix, kStageSuffix));
  const std::string temp_name = BaseName(temp.path);
  Status status = writeClip(store, clip, [&](std::span<const uint8_t> p) -> Status {
    if (ctx.Done()) return ctx.Err();
    return fs.Write(temp.fd, std::string_view(reinterpret_cast<const char*>(p.data()), p.size()), temp.path);
  });
  if (status) status = fs.Sync(temp.fd, temp.path);
  Status closed = fs.Close(temp.fd, temp.path);
  if (status && !closed) status = closed;
  if (status) status = publishExport(fs, dir, temp_name, name);
  if (!status) {
    RemoveTreeAt(dir, temp_name);
    return status;
  }
  return {};
}

// Opens the folder `relative` inside the stage, creating it and its
// missing parents (mode 0700) on the way.
Result<Directory> MakeFolders(FileSystem& fs, const Directory& stage, std::string_view relative) {
  ASSIGN_OR_RETURN(Directory current, stage.OpenBelow(""));
  while (!relative.empty()) {
    const size_t slash = relative.find('/');
    const std::string_view name = relative.substr(0, slash);
    relative = slash == std::string_view::npos ? std::string_view() : relative.substr(slash + 1);
    if (auto st = current.StatEntry(name); !st) {
      if (st.error().system_errno() != ENOENT) return Fail(st.error());
      RETURN_IF_ERROR(fs.MakeDirAt(current, name));
    }
    ASSIGN_OR_RETURN(current, current.OpenBelow(name));
  }
  return current;
}

// Flushes every folder of the stage, the deeper ones first and the stage
// last, so that after the publishing rename no folder entry is still only
// in memory (each file's own folder was flushed when it was written).
Status FlushFolders(FileSystem& fs, const Directory& stage, const json::Value& clip) {
  std::set<std::string, std::greater<>> folders;
  auto add_with_parents = [&folders](std::string_view relative) {
    while (!relative.empty()) {
      folders.emplace(relative);
      const size_t slash = relative.rfind('/');
      relative = slash == std::string_view::npos ? std::string_view() : relative.substr(0, slash);
    }
  };
  for (const std::string& directory : stringsList(clip.Find(af::kDirectories))) add_with_parents(directory);
  for (const json::Value& file : objects(clip.Find(af::kFiles))) {
    const std::string relative = str(file.Find(af::kPath));
    const size_t slash = relative.rfind('/');
    if (slash != std::string::npos) add_with_parents(std::string_view(relative).substr(0, slash));
  }
  // Reverse byte order puts every folder before its parents.
  for (const std::string& folder : folders) {
    ASSIGN_OR_RETURN(Directory dir, stage.OpenBelow(folder));
    RETURN_IF_ERROR(fs.SyncDirAt(dir));
  }
  return fs.SyncDirAt(stage);
}

// Builds the staged tree of a folder clip; the stage exists and is empty.
Status StageFolder(const AssetStore& store, const Context& ctx, const json::Value& clip, const Directory& stage) {
  const std::vector<json::Value> files = objects(clip.Find(af::kFiles));
  for (const std::string& directory : stringsList(clip.Find(af::kDirectories))) {
    RETURN_IF_ERROR(MakeFolders(*store.fs, stage, directory));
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
    const std::string_view folder = slash == std::string::npos ? "" : std::string_view(relative).substr(0, slash);
    ASSIGN_OR_RETURN(Directory dir, MakeFolders(*store.fs, stage, folder));
    json::Value member = json::Value::EmptyObject();
    member.Set(af::kFileKey, str(clip.Find(af::kFileKey)));
    member.Set(af::kSize, integer(file.Find(af::kSize)));
    json::Array run(parts.begin() + start, parts.begin() + start + count);
    member.Set(af::kParts, json::Value(std::move(run)));
    RETURN_IF_ERROR(exportFile(store, ctx, member, dir, BaseName(relative)));
  }
  return FlushFolders(*store.fs, stage, clip);
}

// Every path of the manifest is checked before anything is written.
Status CheckManifest(const json::Value& clip) {
  for (const std::string& directory : stringsList(clip.Find(af::kDirectories))) {
    RETURN_IF_ERROR(validateRelative(directory));
  }
  for (const json::Value& file : objects(clip.Find(af::kFiles))) {
    RETURN_IF_ERROR(validateRelative(str(file.Find(af::kPath))));
  }
  return {};
}

// The stage just made, opened without following a link. Another user who
// may write the target's folder could put a folder of their own in its
// place between making and opening it; content never goes into a folder
// that is not ours.
Result<Directory> OpenStage(const Directory& folder, std::string_view name) {
  ASSIGN_OR_RETURN(Directory stage, folder.OpenBelow(name));
  struct stat st {};
  if (::fstat(stage.fd(), &st) != 0 || st.st_uid != ::geteuid()) return Fail(export_message::kStageReplaced);
  return stage;
}

}  // namespace

Result<ExportTarget> OpenTarget(const std::string& path) {
  ASSIGN_OR_RETURN(Directory folder, Directory::Open(DirName(path)));
  ExportTarget target{std::move(folder), BaseName(path)};
  RETURN_IF_ERROR(noTarget(target.folder, target.name));
  return target;
}

Status noTarget(const Directory& dir, std::string_view name) {
  auto st = dir.StatEntry(name);
  if (!st && st.error().system_errno() == ENOENT) return {};
  if (st && S_ISLNK(st->st_mode)) return Fail(kSymlinkRejected);
  return Fail(export_message::kTargetExists);
}

Status renameNoReplace(FileSystem& fs, const Directory& dir, std::string_view from, std::string_view to) {
  return fs.RenameNoReplaceAt(dir, from, dir, to);
}

Status publishExport(FileSystem& fs, const Directory& dir, std::string_view stage, std::string_view target) {
  RETURN_IF_ERROR(noTarget(dir, target));
  RETURN_IF_ERROR(renameNoReplace(fs, dir, stage, target));
  // The rename is done; a failed flush of the folder changes nothing we could undo.
  (void)fs.SyncDirAt(dir);
  return {};
}

Status Export(const Vault& vault, const Context& ctx, std::string_view id, std::string_view target) {
  return vault.Query([&](const State& state, const VaultScope& scope) -> Status {
    ASSIGN_OR_RETURN(const json::Value clip, find(state, id));
    ASSIGN_OR_RETURN(const ExportTarget to, OpenTarget(CleanPath(target)));
    const AssetStore store = assets(scope);
    if (str(clip.Find(field::kType)) != clip_type::kFolder) return exportFile(store, ctx, clip, to.folder, to.name);
    RETURN_IF_ERROR(CheckManifest(clip));
    ASSIGN_OR_RETURN(const std::string stage_name, scope.fs.CreateTempDirAt(to.folder, kStagePrefix, kStageSuffix));
    Status status = [&]() -> Status {
      ASSIGN_OR_RETURN(const Directory stage, OpenStage(to.folder, stage_name));
      RETURN_IF_ERROR(StageFolder(store, ctx, clip, stage));
      return publishExport(scope.fs, to.folder, stage_name, to.name);
    }();
    if (!status) RemoveTreeAt(to.folder, stage_name);
    return status;
  });
}

}  // namespace qb::core
