#include "cloud/chunk_store.h"

namespace qb::cloud {

Result<std::unique_ptr<FileChunkStore>> FileChunkStore::Open(std::string dir, FileSystem& fs) {
  RETURN_IF_ERROR(SecureDir(dir));
  return std::unique_ptr<FileChunkStore>(new FileChunkStore(std::move(dir), fs));
}

Status FileChunkStore::Write(const std::string& account_id, const std::string& id, std::string_view bytes) {
  const std::string account_dir = JoinPath(dir_, account_id);
  if (!EntryExists(account_dir)) {
    RETURN_IF_ERROR(SecureDir(account_dir));
    // The new directory entry must survive a crash too.
    RETURN_IF_ERROR(fs_.SyncDir(dir_));
  }
  return WriteFileAtomic(fs_, account_dir, id, bytes, ".upload-", ".tmp");
}

Result<std::string> FileChunkStore::Read(const std::string& account_id, const std::string& id, int64_t max) {
  return ReadRegular(JoinPath(JoinPath(dir_, account_id), id), max);
}

}  // namespace qb::cloud
