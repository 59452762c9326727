/*
 * Opens and walks directories through descriptors with openat and fstatat, so each step resolves
 * inside an already open directory and no symbolic link is followed. Open starts from a
 * search-only handle on the root and descends through OpenBelow. OpenBelow splits the path with
 * Segments and calls Child for each step. Only the final step asks for a readable handle. List and
 * RemoveTreeAt work on one handle's entries, and PathError formats system errors.
 */
#include "base/directory.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "base/files.h"

namespace qb {
namespace {

// Intermediate steps of a walk only need to be searched: a folder on the
// way that we may pass but not list must not stop it.
#if defined(O_PATH)
constexpr int kSearchOnly = O_PATH;
#elif defined(O_SEARCH)
constexpr int kSearchOnly = O_SEARCH;
#else
constexpr int kSearchOnly = O_RDONLY;
#endif

constexpr int kStepFlags = O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// Empty pieces are skipped, so "/a//b/" yields "a" and "b", and "" or "/" yields nothing.
std::vector<std::string_view> Segments(std::string_view path) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    if (j > i) out.push_back(path.substr(i, j - i));
    i = j + 1;
  }
  return out;
}

}  // namespace

// Gives messages such as "open /x: " followed by the system's text for errnum, and keeps the path
// and errno in the Error.
Error PathError(const char* op, const std::string& path, int errnum) {
  return Error::File(std::string(op) + " " + path + ": " + std::strerror(errnum), path, errnum);
}

Result<Directory> Directory::Open(std::string_view path) {
  ASSIGN_OR_RETURN(std::string absolute, AbsolutePath(path));
  // Only the root is opened by name; every later step is relative to an open handle.
  const int fd = ::open("/", kSearchOnly | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return Fail(PathError("open", "/", errno));
  Directory root(fd, "/");
  return root.OpenBelow(absolute);
}

Result<Directory> Directory::OpenEntry(std::string_view path) {
  std::string p(path);
  // O_NOFOLLOW applies to the last component only, so links among its parents are still resolved
  // by the kernel.
  const int fd = ::open(p.c_str(), O_RDONLY | kStepFlags);
  if (fd < 0) return Fail(PathError("open", p, errno));
  return Directory(fd, std::move(p));
}

Directory::Directory(Directory&& other) noexcept : fd_(other.fd_), path_(std::move(other.path_)) { other.fd_ = -1; }

// Closes the handle this object held before taking over the other's; the moved-from object is left
// at -1, so its destructor closes nothing.
Directory& Directory::operator=(Directory&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    path_ = std::move(other.path_);
    other.fd_ = -1;
  }
  return *this;
}

Directory::~Directory() {
  if (fd_ >= 0) ::close(fd_);
}

std::string Directory::PathOf(std::string_view name) const { return JoinPath(path_, name); }

Result<Directory> Directory::Child(std::string_view name, bool readable) const {
  const std::string n(name);
  // A search-only handle is enough for directories that are only passed through, even when they
  // cannot be listed.
  const int fd = ::openat(fd_, n.c_str(), (readable ? O_RDONLY : kSearchOnly) | kStepFlags);
  if (fd >= 0) return Directory(fd, PathOf(n));
  const int error = errno;
  // O_NOFOLLOW refused the step; the status tells a link from a file.
  if (error == ELOOP || error == ENOTDIR) {
    struct stat st {};
    if (::fstatat(fd_, n.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
      return Fail(kSymlinkRejected);
    }
  }
  return Fail(PathError("open", PathOf(n), error));
}

Result<Directory> Directory::OpenBelow(std::string_view relative) const {
  const std::vector<std::string_view> steps = Segments(relative);
  // An empty path reopens this directory through "." with a readable handle.
  if (steps.empty()) return Child(".", true);
  ASSIGN_OR_RETURN(Directory current, Child(steps[0], steps.size() == 1));
  for (size_t i = 1; i < steps.size(); ++i) {
    // Each step moves `current` down a level; only the last one (i + 1 == size) is opened
    // readable.
    ASSIGN_OR_RETURN(current, current.Child(steps[i], i + 1 == steps.size()));
  }
  return current;
}

Result<struct stat> Directory::StatEntry(std::string_view name) const {
  const std::string n(name);
  struct stat st {};
  if (::fstatat(fd_, n.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    const int error = errno;
    return Fail(PathError("lstat", PathOf(n), error));
  }
  return st;
}

Result<std::vector<std::string>> Directory::List() const {
  // A description of its own: the stream's position is not shared with
  // this handle, and fdopendir takes the descriptor over.
  const int fd = ::openat(fd_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return Fail(PathError("open", path_, errno));
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    const int saved = errno;
    ::close(fd);
    return Fail(PathError("opendir", path_, saved));
  }
  std::vector<std::string> names;
  while (true) {
    // errno is cleared so that a null entry can be told apart: end of stream leaves it 0, a read
    // error sets it.
    errno = 0;
    const struct dirent* entry = ::readdir(dir);
    if (entry == nullptr) break;
    std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  const int read_errno = errno;
  ::closedir(dir);
  if (read_errno != 0) return Fail(PathError("readdir", path_, read_errno));
  // readdir returns entries in no set order; sorting gives callers a stable byte order.
  std::sort(names.begin(), names.end());
  return names;
}

void RemoveTreeAt(const Directory& dir, std::string_view name) {
  const std::string n(name);
  struct stat st {};
  // Entries that vanished or cannot be inspected are left alone.
  if (::fstatat(dir.fd(), n.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return;
  if (!S_ISDIR(st.st_mode)) {
    ::unlinkat(dir.fd(), n.c_str(), 0);
    return;
  }
  // A single name makes OpenBelow one Child step, which refuses a link that replaced the folder.
  // Failures to open or list still fall through to the removal attempt.
  if (auto below = dir.OpenBelow(n)) {
    if (auto names = below->List()) {
      for (const std::string& entry : *names) RemoveTreeAt(*below, entry);
    }
  }
  ::unlinkat(dir.fd(), n.c_str(), AT_REMOVEDIR);
}

}  // namespace qb
