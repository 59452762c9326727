#pragma once

#include <sys/stat.h>

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace qb {

inline constexpr char kSymlinkRejected[] = "symlink path rejected";

// An open directory. Entries named relative to it are looked up in this
// very directory, whatever has been renamed or replaced along its path
// since it was opened; the walks that open one follow no symbolic link, so
// work done through handles stays inside the tree it began in even while
// another process swaps a folder of it for a link.
// Thread contract: const members are safe for concurrent use.
class Directory {
 public:
  // Opens `path` (made absolute) one component at a time from the root,
  // following no symbolic link on the way ("symlink path rejected").
  [[nodiscard]] static Result<Directory> Open(std::string_view path);
  // Opens the directory at `path` without following its last component;
  // links among its parents are followed.
  [[nodiscard]] static Result<Directory> OpenEntry(std::string_view path);

  Directory(Directory&& other) noexcept;
  Directory& operator=(Directory&& other) noexcept;
  Directory(const Directory&) = delete;
  Directory& operator=(const Directory&) = delete;
  ~Directory();

  // The directory `relative` ("/"-separated names; empty for this one)
  // below this one, each step without following a link ("symlink path
  // rejected").
  [[nodiscard]] Result<Directory> OpenBelow(std::string_view relative) const;
  // The status of one entry, not following a link.
  [[nodiscard]] Result<struct stat> StatEntry(std::string_view name) const;
  // The entry names without "." and "..", in ascending byte order.
  [[nodiscard]] Result<std::vector<std::string>> List() const;

  int fd() const { return fd_; }
  // The path the directory was reached by; for messages only.
  const std::string& path() const { return path_; }
  std::string PathOf(std::string_view name) const;

 private:
  Directory(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  // One step down: the entry `name`, never through a link; `readable`
  // asks for a handle that can be listed and flushed, otherwise one that
  // can only be searched is enough.
  [[nodiscard]] Result<Directory> Child(std::string_view name, bool readable) const;
  int fd_;
  std::string path_;
};

// Removes `name` in `dir` and, for a directory, everything below it,
// without following symbolic links. Best effort: errors are ignored.
void RemoveTreeAt(const Directory& dir, std::string_view name);

// The system's error of a failed call on a path, naming both.
Error PathError(const char* op, const std::string& path, int errnum);

}  // namespace qb
