#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/directory.h"
#include "base/error.h"
#include "base/secret.h"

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
  // Creates a new file at `path`, write-only, mode 0600; fails when any
  // entry exists there (a symbolic link included).
  [[nodiscard]] virtual Result<int> CreateNew(const std::string& path);

  // The calls below name entries of a directory the caller opened, so
  // they act in that very directory even if its path has changed since.
  // As CreateTemp, in `dir`.
  [[nodiscard]] virtual Result<TempFile> CreateTempAt(const Directory& dir, std::string_view prefix,
                                                      std::string_view suffix);
  // Creates a new directory named prefix + random + suffix in dir, mode
  // 0700, and gives its name.
  [[nodiscard]] virtual Result<std::string> CreateTempDirAt(const Directory& dir, std::string_view prefix,
                                                            std::string_view suffix);
  // Creates one directory with mode 0700; an existing entry is an error.
  [[nodiscard]] virtual Status MakeDirAt(const Directory& dir, std::string_view name);
  // As the free RenameNoReplace below, between entries of two directories.
  [[nodiscard]] virtual Status RenameNoReplaceAt(const Directory& from_dir, std::string_view from,
                                                 const Directory& to_dir, std::string_view to);
  // Flushes the directory's entries to stable storage.
  [[nodiscard]] virtual Status SyncDirAt(const Directory& dir);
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

// Creates the directory and missing parents with mode 0700, top down;
// existing directories keep their mode. Links among the existing parents
// are followed, but the directory itself must be a real directory, never
// a link.
[[nodiscard]] Status MakeDirectories(std::string_view path);

// SafePath, then MakeDirectories, then sets the directory's mode to 0700.
[[nodiscard]] Status SecureDir(std::string_view path);

// Reads a regular file of at most `max` bytes that is the same file from
// inspection to reading (see the messages in files.cpp).
[[nodiscard]] Result<std::string> ReadRegular(std::string_view path, int64_t max);
// The first bytes of a file being read, handed to `take` as soon as they
// are read (all of a shorter file), so that work on them can start while the
// rest is read.
struct FirstPiece {
  size_t size = 0;
  std::function<void(std::span<const uint8_t>)> take;
};
// The same into a buffer that is wiped when dropped and, when large, mapped
// apart from the heap (see base/secret.h); `first`, when given, gets the
// file's first bytes before the rest is read.
[[nodiscard]] Result<SecretBytes> ReadRegularBytes(std::string_view path, int64_t max,
                                                   const FirstPiece* first = nullptr);
// The same checks and messages with `buffer.size()` as the limit, reading
// into the caller's buffer (reused for many files); the number of bytes.
[[nodiscard]] Result<size_t> ReadRegularInto(std::string_view path, std::span<uint8_t> buffer);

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

// Takes the pieces of a file's content in order.
using ContentSink = std::function<Status(std::string_view piece)>;
// As WriteFileAtomic, with the content made in pieces: `produce` hands each
// piece to the sink as it is made, so the whole content never needs to be in
// memory at once. An error of `produce` or of a write ends the call with it.
[[nodiscard]] Status WriteFileAtomicInPieces(FileSystem& fs, const std::string& dir, std::string_view name,
                                             const std::function<Status(const ContentSink&)>& produce,
                                             std::string_view temp_prefix, std::string_view temp_suffix);

// Renames without replacing an existing entry at `to` (of any kind).
[[nodiscard]] Status RenameNoReplace(const std::string& from, const std::string& to);
// The same from exclusive steps, for file systems without the no-replace
// rename: link and unlink for a file; for a directory an exclusive mkdir of
// `to`, then a rename over that empty directory.
[[nodiscard]] Status RenameExclusively(const std::string& from, const std::string& to);

// Unlinks one entry (not a directory); the system's error with the path.
[[nodiscard]] Status RemoveFile(const std::string& path);

// Removes an entry and, for a directory, everything below it, without
// following symbolic links. Best effort: errors are ignored.
void RemoveTree(const std::string& path);

// The names in a directory (without "." and ".."), in ascending byte order.
[[nodiscard]] Result<std::vector<std::string>> ListDir(const std::string& path);

// Identity and modification time of a status, read the same way on every
// system (the field names differ).
bool SameFile(const struct stat& a, const struct stat& b);
int64_t ModifiedNanos(const struct stat& st);

// A file opened for reading: never through a symbolic link as its last
// component, never blocking on a FIFO. Closed when destroyed.
// Thread contract: one thread at a time.
class ReadableFile {
 public:
  [[nodiscard]] static Result<ReadableFile> Open(const std::string& path);
  // The entry `name` of an open directory.
  [[nodiscard]] static Result<ReadableFile> OpenAt(const Directory& dir, std::string_view name);
  ReadableFile(ReadableFile&& other) noexcept;
  ReadableFile& operator=(ReadableFile&&) = delete;
  ReadableFile(const ReadableFile&) = delete;
  ReadableFile& operator=(const ReadableFile&) = delete;
  ~ReadableFile();

  // The status of the open file.
  [[nodiscard]] Result<struct stat> Stat() const;
  // Reads until `buffer` is full or the file ends; the number of bytes read.
  [[nodiscard]] Result<size_t> ReadFull(std::span<uint8_t> buffer);

 private:
  ReadableFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  // `name` relative to `dirfd`, shown as `shown` in messages.
  [[nodiscard]] static Result<ReadableFile> OpenIn(int dirfd, const std::string& name, std::string shown);
  int fd_;
  std::string path_;
};

// Tells the kernel that the file's cached pages will not be read again
// soon: clean ones are freed at once. A hint only, so nothing can fail.
void DropCachedPages(int fd);

// BSD advisory lock on the whole file: exclusive and non-blocking.
[[nodiscard]] Status LockFile(int fd);
void UnlockFile(int fd);

}  // namespace qb
