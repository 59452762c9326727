/*
 * Keeps chunk bytes as files, one directory per account under a root directory. Open secures the
 * root and deletes the temporary files that interrupted writes left behind, before the store is
 * handed out. Write creates an account directory when it is first needed and writes atomically
 * through a temporary file named with kTempPrefix, which is how the sweep in Open recognises
 * leftovers. Read is capped at the size the caller passes, and Remove treats a missing file as
 * done.
 */
#include "cloud/chunk_store.h"

namespace qb::cloud {

namespace {
// Chunk ids are identifiers (letters, digits, "_", "-"), so no stored chunk starts with "." and
// the sweep can never match one.
constexpr std::string_view kTempPrefix = ".upload-";

// A crash can leave temporary files of unfinished uploads; their chunks
// were never acknowledged, so they go.
Status RemoveUnfinishedUploads(const std::string& dir) {
  ASSIGN_OR_RETURN(auto accounts, ListDir(dir));
  for (const std::string& account : accounts) {
    const std::string account_dir = JoinPath(dir, account);
    ASSIGN_OR_RETURN(auto names, ListDir(account_dir));
    for (const std::string& name : names) {
      // Only direct entries of each account directory are checked; any failure aborts Open.
      if (name.starts_with(kTempPrefix)) RETURN_IF_ERROR(RemoveFile(JoinPath(account_dir, name)));
    }
  }
  return {};
}
}  // namespace

Result<std::unique_ptr<FileChunkStore>> FileChunkStore::Open(std::string dir, FileSystem& fs) {
  RETURN_IF_ERROR(SecureDir(dir));
  RETURN_IF_ERROR(RemoveUnfinishedUploads(dir));
  return std::unique_ptr<FileChunkStore>(new FileChunkStore(std::move(dir), fs));
}

Status FileChunkStore::Write(const std::string& account_id, const std::string& id, std::string_view bytes) {
  const std::string account_dir = JoinPath(dir_, account_id);
  if (!EntryExists(account_dir)) {
    RETURN_IF_ERROR(SecureDir(account_dir));
    // The new directory entry must survive a crash too.
    RETURN_IF_ERROR(fs_.SyncDir(dir_));
  }
  return WriteFileAtomic(fs_, account_dir, id, bytes, kTempPrefix, ".tmp");
}

Result<std::string> FileChunkStore::Read(const std::string& account_id, const std::string& id, int64_t max) {
  return ReadRegular(JoinPath(JoinPath(dir_, account_id), id), max);
}

Status FileChunkStore::Remove(const std::string& account_id, const std::string& id) {
  const std::string path = JoinPath(JoinPath(dir_, account_id), id);
  // Returning early makes removal of an absent chunk succeed, as ChunkStore promises.
  if (!EntryExists(path)) return {};
  return RemoveFile(path);
}

}  // namespace qb::cloud
