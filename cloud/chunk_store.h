#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/files.h"

namespace qb::cloud {

// Where chunk bytes live, apart from their metadata in the store.
// Thread contract: safe for concurrent use.
class ChunkStore {
 public:
  virtual ~ChunkStore() = default;
  // Stores the bytes so that a later Read returns either all of them or the
  // earlier content, never a part; durable before it returns.
  [[nodiscard]] virtual Status Write(const std::string& account_id, const std::string& id,
                                     std::string_view bytes) = 0;
  // The bytes, or a file error with ENOENT when there are none.
  [[nodiscard]] virtual Result<std::string> Read(const std::string& account_id, const std::string& id,
                                                 int64_t max) = 0;
  // Removes the bytes; none there is no error.
  [[nodiscard]] virtual Status Remove(const std::string& account_id, const std::string& id) = 0;
};

// Chunks as files: DIR/<account id>/<chunk id>, written through a
// temporary file that is flushed and renamed, then the directory flushed.
// Identifiers are checked by the caller (letters, digits, "_", "-").
class FileChunkStore : public ChunkStore {
 public:
  [[nodiscard]] static Result<std::unique_ptr<FileChunkStore>> Open(std::string dir,
                                                                     FileSystem& fs = RealFileSystem());

  [[nodiscard]] Status Write(const std::string& account_id, const std::string& id, std::string_view bytes) override;
  [[nodiscard]] Result<std::string> Read(const std::string& account_id, const std::string& id, int64_t max) override;
  [[nodiscard]] Status Remove(const std::string& account_id, const std::string& id) override;

 private:
  FileChunkStore(std::string dir, FileSystem& fs) : dir_(std::move(dir)), fs_(fs) {}

  // Constant after construction.
  const std::string dir_;
  FileSystem& fs_;
};

}  // namespace qb::cloud
