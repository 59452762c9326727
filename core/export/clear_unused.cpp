// Removal of asset files that nothing refers to any more: left by a failed
// or refused import, or by clips since deleted and acknowledged.
#include "core/export/export.h"

#include <sys/stat.h>

#include <cerrno>
#include <set>

#include "base/files.h"
#include "base/json/loose.h"
#include "core/attachments/asset_store.h"
#include "core/model/clip_record.h"
#include "core/model/outbox.h"

namespace qb::core {
namespace {

// Adds the "id" of every part object in the clip to the set of referenced asset ids.
void AddParts(const json::Value& clip, std::set<std::string, std::less<>>& ids) {
  for (const json::Value& part : objects(clip.Find(attachment_field::kParts))) {
    ids.insert(str(part.Find(field::kID)));
  }
}

}  // namespace

Result<int64_t> ClearUnused(Vault& vault) {
  int64_t removed = 0;
  const Status status = vault.mutate([&](State& state, const VaultScope& scope) -> Status {
    std::set<std::string, std::less<>> referenced;
    // Deleted clips are skipped, so their asset files become removable.
    for (const auto& [id, stored] : state.clips()) {
      if (stored.summary().deleted) continue;
      ASSIGN_OR_RETURN(const json::Value clip, stored.Record());
      AddParts(clip, referenced);
    }
    // Operations still waiting in the outbox keep their parts, even if the clip itself has since
    // changed or gone. Any packet that fails to decode aborts the pass before any file is removed.
    for (const Packet& packet : state.outbox()) {
      ASSIGN_OR_RETURN(Operation operation, decodeOperation(scope.keys, packet));
      AddParts(operation.clip, referenced);
    }
    const std::string folder = JoinPath(scope.dir, kAssetsDirName);
    RETURN_IF_ERROR(SafePath(folder));
    auto names = ListDir(folder);
    if (!names) {
      // If the assets folder does not exist, there is nothing to clear, and the result is 0.
      if (names.error().system_errno() == ENOENT) return {};
      return Fail(names.error());
    }
    const std::string_view suffix = kAssetSuffix;
    for (const std::string& name : *names) {
      // Only entries with the asset suffix and of regular-file type are considered. Every other
      // entry is left alone.
      if (!name.ends_with(suffix)) continue;
      const std::string path = JoinPath(folder, name);
      ASSIGN_OR_RETURN(struct stat st, LinkStat(path));
      if (!S_ISREG(st.st_mode)) continue;
      // The name without its suffix is the asset id; for example, "abc" followed by the suffix is
      // kept when "abc" is referenced.
      if (referenced.contains(std::string_view(name).substr(0, name.size() - suffix.size()))) continue;
      RETURN_IF_ERROR(RemoveFile(path));
      // The count covers only files actually removed. If a later removal fails, the error is
      // returned, and files removed before it stay removed.
      ++removed;
    }
    return {};
  });
  if (!status) return Fail(status.error());
  return removed;
}

}  // namespace qb::core
