#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace qb {

// File-system calls that tests must be able to fail or interrupt. Every
// write of the system goes through one of these.
// Thread contract: implementations are safe for concurrent use.
class FileSystem {
 public:
  virtual ~FileSystem() = default;

  struct TempFile {
    int fd;
    std::string path;
  };
  // Creates a new file named prefix + random + suffix in dir, exclusively,
  // with mode 0600.
  [[nodiscard]] virtual Result<TempFile> CreateTemp(const std::string& dir, std::string_view prefix,
                                                    std::string_view suffix);
  [[nodiscard]] virtual Status Write(int fd, std::string_view data, const std::string& path);
  [[nodiscard]] virtual Status Sync(int fd, const std::string& path);
  [[nodiscard]] virtual Status Close(int fd, const std::string& path);
  [[nodiscard]] virtual Status Rename(const std::string& from, const std::string& to);
  // Flushes a directory's entries to stable storage.
  [[nodiscard]] virtual Status SyncDir(const std::string& dir);
  virtual void Remove(const std::string& path);
};

// The real file system.
FileSystem& RealFileSystem();

// Lexical cleaning: "." and ".." resolved, repeated and trailing slashes
// dropped ("" becomes ".").
std::string CleanPath(std::string_view path);
std::string JoinPath(std::string_view dir, std::string_view name);
// The path made absolute against the working directory, then cleaned.
[[nodiscard]] Result<std::string> AbsolutePath(std::string_view path);
std::string DirName(std::string_view path);
std::string BaseName(std::string_view path);

// Refuses a path of which any existing component, the last one included,
// is a symbolic link ("symlink path rejected"). Missing components are
// skipped; other inspection errors are returned.
[[nodiscard]] Status SafePath(std::string_view path);

// SafePath, then creates the directory and missing parents with mode 0700
// and sets the directory's mode to 0700.
[[nodiscard]] Status SecureDir(std::string_view path);

// Reads a regular file of at most `max` bytes that is the same file from
// inspection to reading (see the messages in files.cpp).
[[nodiscard]] Result<std::string> ReadRegular(std::string_view path, int64_t max);

// lstat; ENOENT and every other error come back as errors.
[[nodiscard]] Result<struct stat> LinkStat(std::string_view path);
// True when an entry of any kind exists at the path (not following links).
bool EntryExists(std::string_view path);

// Writes `data` to dir/name atomically: a new temporary file
// (prefix*suffix) in dir, mode 0600, written, flushed and closed, renamed
// over the target, then the directory flushed (its error ignored). The
// temporary file never outlives the call.
[[nodiscard]] Status WriteFileAtomic(FileSystem& fs, const std::string& dir, std::string_view name,
                                     std::string_view data, std::string_view temp_prefix,
                                     std::string_view temp_suffix);

// Renames without replacing an existing entry at `to` (of any kind).
[[nodiscard]] Status RenameNoReplace(const std::string& from, const std::string& to);

// BSD advisory lock on the whole file: exclusive and non-blocking.
[[nodiscard]] Status LockFile(int fd);
void UnlockFile(int fd);

}  // namespace qb
