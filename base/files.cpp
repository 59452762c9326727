/*
 * Wraps POSIX file calls into Status/Result helpers for creating, writing, syncing, renaming,
 * reading and removing files and directories, mostly refusing to follow symbolic links. Writes go
 * through WriteFileAtomicInPieces: a randomly named temporary file in the target directory is
 * written, synced, closed and renamed to the target name, then the directory is synced. Reads go
 * through OpenRegular, which checks the path for links, stats it, opens it with O_NOFOLLOW and
 * compares device and inode. Path strings are normalised lexically by CleanPath, which never
 * consults the file system.
 */
#include "base/files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "base/encoding.h"
#include "base/random.h"

namespace qb {
namespace {

// O_CREAT with O_EXCL fails with EEXIST when any entry has the name, and O_NOFOLLOW refuses a
// final link, so a new file is never an existing one.
constexpr int kNewFileFlags = O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW;

// Draws names prefix + random + suffix until `claim` creates an entry of
// that name (relative to `dirfd`, shown below `dir`) and gives the name.
// `claim` returns false with errno set when it could not.
template <typename Claim>
Result<std::string> ClaimFreshName(const std::string& dir, std::string_view prefix, std::string_view suffix,
                                   const char* op, Claim claim) {
  // Only EEXIST leads to another name; 8 random bytes give 16 hex characters, so 100 attempts
  // bound the loop in a directory that keeps clashing.
  for (int attempt = 0; attempt < 100; ++attempt) {
    uint8_t random[8];
    SystemRandomBytes(random);
    std::string name = std::string(prefix) + HexEncode(random) + std::string(suffix);
    if (claim(name)) return name;
    // errno is saved before building the message, which may run calls that change it.
    const int error = errno;
    if (error != EEXIST) return Fail(PathError(op, JoinPath(dir, name), error));
  }
  return Fail("could not create a temporary entry in " + dir);
}

Result<FileSystem::TempFile> CreateTempIn(int dirfd, const std::string& dir, std::string_view prefix,
                                          std::string_view suffix) {
  int fd = -1;
  // fd is set by the claim lambda; it is used only after the claim succeeded.
  ASSIGN_OR_RETURN(std::string name, ClaimFreshName(dir, prefix, suffix, "open", [&](const std::string& n) {
                     // Relative to the working directory the name needs its folder.
                     const std::string at = dirfd == AT_FDCWD ? JoinPath(dir, n) : n;
                     // Mode 0600 leaves the temporary file to its owner only.
                     fd = ::openat(dirfd, at.c_str(), O_RDWR | kNewFileFlags, 0600);
                     return fd >= 0;
                   }));
  // The descriptor passes to the caller, who must close it.
  return FileSystem::TempFile{fd, JoinPath(dir, name)};
}

// One entry for the rename calls: a name relative to `fd` (AT_FDCWD for a
// path) and how it is shown in messages.
struct At {
  int fd;
  std::string name;
  std::string shown;
};

Status RenameExclusivelyAt(const At& from, const At& to);

// Moves `from` to `to` only when nothing is at `to`: renameat2 with RENAME_NOREPLACE, or
// renameatx_np with RENAME_EXCL on Apple systems.
Status RenameNoReplaceBetween(const At& from, const At& to) {
#ifdef __APPLE__
  if (::renameatx_np(from.fd, from.name.c_str(), to.fd, to.name.c_str(), RENAME_EXCL) == 0) return {};
#else
  if (::renameat2(from.fd, from.name.c_str(), to.fd, to.name.c_str(), RENAME_NOREPLACE) == 0) return {};
#endif
  // A file system without the no-replace rename gets the exclusive steps;
  // never a plain rename, which would replace what is there.
  if (errno == EINVAL || errno == ENOTSUP || errno == ENOSYS) return RenameExclusivelyAt(from, to);
  // errno still holds the rename's failure; the check above only reads it.
  return Fail(PathError("rename", from.shown, errno));
}

// Emulates a no-replace rename in two steps: a file is hard-linked to `to` and then unlinked from
// `from`, a directory gets an exclusive mkdir and a rename over it.
Status RenameExclusivelyAt(const At& from, const At& to) {
  struct stat st {};
  if (::fstatat(from.fd, from.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    return Fail(PathError("rename", from.shown, errno));
  }
  if (!S_ISDIR(st.st_mode)) {
    // The link fails when anything is at `to`; the source name goes after.
    if (::linkat(from.fd, from.name.c_str(), to.fd, to.name.c_str(), 0) != 0) {
      return Fail(PathError("rename", from.shown, errno));
    }
    // Between the linkat above and this unlink both names reach the same file.
    if (::unlinkat(from.fd, from.name.c_str(), 0) != 0) return Fail(PathError("unlink", from.shown, errno));
    return {};
  }
  // A directory cannot be linked: claim the name with an exclusive mkdir,
  // then rename over that empty directory of our own (which fails should
  // anything have been put into it meanwhile).
  if (::mkdirat(to.fd, to.name.c_str(), 0700) != 0) return Fail(PathError("rename", from.shown, errno));
  // renameat may replace an empty directory, and the one at `to` is the directory just made.
  if (::renameat(from.fd, from.name.c_str(), to.fd, to.name.c_str()) != 0) {
    const int error = errno;
    ::unlinkat(to.fd, to.name.c_str(), AT_REMOVEDIR);
    return Fail(PathError("rename", from.shown, error));
  }
  return {};
}

// AT_FDCWD makes the *at calls resolve the path from the working directory, and the path itself is
// shown in messages.
At AtPath(const std::string& path) { return At{AT_FDCWD, path, path}; }
At AtEntry(const Directory& dir, std::string_view name) {
  return At{dir.fd(), std::string(name), dir.PathOf(name)};
}

}  // namespace

Result<FileSystem::TempFile> FileSystem::CreateTemp(const std::string& dir, std::string_view prefix,
                                                    std::string_view suffix) {
  return CreateTempIn(AT_FDCWD, dir, prefix, suffix);
}

Result<FileSystem::TempFile> FileSystem::CreateTempAt(const Directory& dir, std::string_view prefix,
                                                      std::string_view suffix) {
  return CreateTempIn(dir.fd(), dir.path(), prefix, suffix);
}

// write may take fewer bytes than asked, so the rest is written in a loop: of 10 bytes with 4
// written, remove_prefix leaves 6; EINTR retries the same piece.
Status FileSystem::Write(int fd, std::string_view data, const std::string& path) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(PathError("write", path, errno));
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

Status FileSystem::Sync(int fd, const std::string& path) {
#ifdef __APPLE__
  // fsync on macOS does not reach stable storage; F_FULLFSYNC does.
  if (::fcntl(fd, F_FULLFSYNC) == 0) return {};
#endif
  // On Apple systems this also runs when F_FULLFSYNC fails, so a file system without it still gets
  // fsync.
  if (::fsync(fd) != 0) return Fail(PathError("sync", path, errno));
  return {};
}

Status FileSystem::Close(int fd, const std::string& path) {
  if (::close(fd) != 0) return Fail(PathError("close", path, errno));
  return {};
}

Status FileSystem::Rename(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return Fail(PathError("rename", from, errno));
  return {};
}

// Syncing the directory makes a creation or rename inside it durable; the descriptor is closed in
// both outcomes, and a close failure is not reported.
Status FileSystem::SyncDir(const std::string& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return Fail(PathError("open", dir, errno));
  Status status = Sync(fd, dir);
  ::close(fd);
  return status;
}

// unlink failures are ignored; the callers use this for cleanup with nothing more to do.
void FileSystem::Remove(const std::string& path) { ::unlink(path.c_str()); }

Result<int> FileSystem::CreateNew(const std::string& path) {
  int fd = ::open(path.c_str(), O_WRONLY | kNewFileFlags, 0600);
  if (fd < 0) return Fail(PathError("open", path, errno));
  return fd;
}

Result<std::string> FileSystem::CreateTempDirAt(const Directory& dir, std::string_view prefix,
                                                std::string_view suffix) {
  // Returns only the new directory's name inside `dir`, not a joined path; mkdirat fails with
  // EEXIST on a clash, so another name is drawn.
  return ClaimFreshName(dir.path(), prefix, suffix, "mkdir",
                        [&dir](const std::string& n) { return ::mkdirat(dir.fd(), n.c_str(), 0700) == 0; });
}

Status FileSystem::MakeDirAt(const Directory& dir, std::string_view name) {
  if (::mkdirat(dir.fd(), std::string(name).c_str(), 0700) != 0) {
    const int error = errno;
    return Fail(PathError("mkdir", dir.PathOf(name), error));
  }
  return {};
}

Status FileSystem::RenameNoReplaceAt(const Directory& from_dir, std::string_view from, const Directory& to_dir,
                                     std::string_view to) {
  return RenameNoReplaceBetween(AtEntry(from_dir, from), AtEntry(to_dir, to));
}

Status FileSystem::SyncDirAt(const Directory& dir) { return Sync(dir.fd(), dir.path()); }

// One function-local static, created on the first call and shared by all callers.
FileSystem& RealFileSystem() {
  static FileSystem fs;
  return fs;
}

// Normalises without looking at the disk: empty and "." parts are dropped and ".." removes the
// part before it, so "a/./b/../c/" gives "a/c", "../x/.." gives ".." and "/../a" gives "/a".
std::string CleanPath(std::string_view path) {
  if (path.empty()) return ".";
  const bool rooted = path[0] == '/';
  std::vector<std::string_view> parts;
  size_t i = 0;
  while (i < path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    std::string_view part = path.substr(i, j - i);
    i = j + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // A ".." cannot cancel a kept "..", so "../.." stays "../.."; above the root it is dropped.
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(part);
      }
      continue;
    }
    parts.push_back(part);
  }
  std::string out = rooted ? "/" : "";
  for (size_t k = 0; k < parts.size(); ++k) {
    if (k > 0) out += '/';
    out += parts[k];
  }
  // Everything cancelled yields ".", as for "a/.."; a rooted result is at least "/".
  return out.empty() ? "." : out;
}

// Joining before cleaning means an absolute name does not replace dir and ".." can climb out:
// ("/a", "/b") gives "/a/b", ("/a/b", "../x") gives "/a/x".
std::string JoinPath(std::string_view dir, std::string_view name) {
  std::string joined(dir);
  joined += '/';
  joined += name;
  return CleanPath(joined);
}

Result<std::string> AbsolutePath(std::string_view path) {
  if (!path.empty() && path[0] == '/') return CleanPath(path);
  std::vector<char> buf(4096);
  // A working directory whose name does not fit 4096 bytes fails here with getcwd's errno.
  if (::getcwd(buf.data(), buf.size()) == nullptr) return Fail(SystemError(errno));
  return JoinPath(buf.data(), path);
}

// "/a/b" gives "/a", "/a" gives "/", "a" gives "." and "/" gives "/".
std::string DirName(std::string_view path) {
  std::string clean = CleanPath(path);
  size_t slash = clean.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return clean.substr(0, slash);
}

std::string BaseName(std::string_view path) {
  std::string clean = CleanPath(path);
  if (clean == "/") return "/";
  size_t slash = clean.rfind('/');
  return slash == std::string::npos ? clean : clean.substr(slash + 1);
}

// lstat reports a link itself, not its target.
Result<struct stat> LinkStat(std::string_view path) {
  struct stat st {};
  std::string p(path);
  if (::lstat(p.c_str(), &st) != 0) return Fail(PathError("lstat", p, errno));
  return st;
}

bool EntryExists(std::string_view path) {
  struct stat st {};
  return ::lstat(std::string(path).c_str(), &st) == 0;
}

// Walks from the absolute path up to the root, checking each existing ancestor with lstat; missing
// components are allowed, so a path still to be created passes.
Status SafePath(std::string_view path) {
  ASSIGN_OR_RETURN(std::string current, AbsolutePath(path));
  while (true) {
    struct stat st {};
    if (::lstat(current.c_str(), &st) != 0) {
      if (errno != ENOENT) return Fail(PathError("lstat", current, errno));
    } else if (S_ISLNK(st.st_mode)) {
      return Fail(kSymlinkRejected);
    }
    std::string parent = DirName(current);
    // DirName("/") is "/", which ends the walk at the root.
    if (parent == current) return {};
    current = std::move(parent);
  }
}

// Gathers missing ancestors deepest first and creates them from the top with 0700: with /a
// present, "/a/b/c" collects [/a/b/c, /a/b], then makes /a/b and /a/b/c.
Status MakeDirectories(std::string_view path) {
  ASSIGN_OR_RETURN(std::string absolute, AbsolutePath(path));
  std::vector<std::string> missing;
  for (std::string p = absolute; !EntryExists(p); p = DirName(p)) {
    missing.push_back(p);
    if (DirName(p) == p) break;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    // EEXIST is tolerated because a directory may appear between the check and the mkdir.
    if (::mkdir(it->c_str(), 0700) != 0 && errno != EEXIST) return Fail(PathError("mkdir", *it, errno));
  }
  ASSIGN_OR_RETURN(struct stat st, LinkStat(absolute));
  // An existing final entry that is not a directory, a link included, fails with ENOTDIR.
  if (!S_ISDIR(st.st_mode)) return Fail(PathError("mkdir", absolute, ENOTDIR));
  return {};
}

Status SecureDir(std::string_view path) {
  // Links are checked before anything is made, so no directory is created beneath a link; chmod
  // then also restricts a directory that already existed.
  RETURN_IF_ERROR(SafePath(path));
  RETURN_IF_ERROR(MakeDirectories(path));
  ASSIGN_OR_RETURN(std::string absolute, AbsolutePath(path));
  if (::chmod(absolute.c_str(), 0700) != 0) return Fail(PathError("chmod", absolute, errno));
  return {};
}

namespace {

// An open regular file of at most `max` bytes, the same file as inspected.
Result<ReadableFile> OpenRegular(std::string_view path, int64_t max, struct stat& before) {
  // `before` is filled for the caller, whose read buffer is sized from its st_size.
  RETURN_IF_ERROR(SafePath(path));
  const std::string p(path);
  ASSIGN_OR_RETURN(before, LinkStat(p));
  // Only regular files; a size above max is refused before opening.
  if (!S_ISREG(before.st_mode) || before.st_size > max) return Fail("invalid file or size limit exceeded");
  ASSIGN_OR_RETURN(ReadableFile file, ReadableFile::Open(p));
  auto opened = file.Stat();
  // The open descriptor must have the device and inode seen by lstat, so a file replaced between
  // the two calls is refused.
  if (!opened || !SameFile(*opened, before)) return Fail("file changed");
  return file;
}

constexpr char kGrewBeyondLimit[] = "file exceeds size limit";

}  // namespace

namespace {

// Buffer is std::string or SecretBytes; both need resize, data and size.
template <typename Buffer>
Result<Buffer> ReadWhole(std::string_view path, int64_t max, const FirstPiece* first = nullptr) {
  struct stat before {};
  ASSIGN_OR_RETURN(ReadableFile file, OpenRegular(path, max, before));
  // Read one byte beyond the limit so that a file that grew is noticed.
  Buffer data;
  // A 100-byte file gets a 101-byte buffer; if it still holds 100 bytes, the end of file stops the
  // loop with one byte unused.
  data.resize(static_cast<size_t>(before.st_size) + 1);
  size_t filled = 0;
  if (first != nullptr) {
    // The first piece, at most first->size bytes, is read and handed to first->take before the
    // rest; ReadFull returns fewer bytes only at the end of the file.
    const size_t size = std::min(first->size, data.size());
    ASSIGN_OR_RETURN(filled, file.ReadFull(std::span<uint8_t>(reinterpret_cast<uint8_t*>(data.data()), size)));
    first->take(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(data.data()), filled));
  }
  while (true) {
    if (filled == data.size()) {
      // A full buffer of more than max bytes means the file grew past the limit, so reading stops.
      if (static_cast<int64_t>(filled) > max) break;
      // Doubling plus one, capped at max+1, so at most one byte beyond the limit is read: st_size
      // 100 with max 1000 grows 101, 203, 407, 815, 1001.
      data.resize(std::min<size_t>(data.size() * 2 + 1, static_cast<size_t>(max) + 1));
    }
    ASSIGN_OR_RETURN(size_t n, file.ReadFull(std::span<uint8_t>(reinterpret_cast<uint8_t*>(data.data()) + filled,
                                                                 data.size() - filled)));
    if (n == 0) break;
    filled += n;
  }
  if (static_cast<int64_t>(filled) > max) return Fail(kGrewBeyondLimit);
  // Trims to the bytes read, which is fewer than st_size when the file shrank.
  data.resize(filled);
  return data;
}

}  // namespace

Result<std::string> ReadRegular(std::string_view path, int64_t max) { return ReadWhole<std::string>(path, max); }

Result<SecretBytes> ReadRegularBytes(std::string_view path, int64_t max, const FirstPiece* first) {
  return ReadWhole<SecretBytes>(path, max, first);
}

// The buffer size is the limit; a full buffer triggers one more byte read to tell a file of
// exactly that size from a larger one.
Result<size_t> ReadRegularInto(std::string_view path, std::span<uint8_t> buffer) {
  struct stat before {};
  ASSIGN_OR_RETURN(ReadableFile file, OpenRegular(path, static_cast<int64_t>(buffer.size()), before));
  ASSIGN_OR_RETURN(size_t filled, file.ReadFull(buffer));
  if (filled == buffer.size()) {
    uint8_t extra = 0;
    ASSIGN_OR_RETURN(size_t more, file.ReadFull(std::span<uint8_t>(&extra, 1)));
    if (more != 0) return Fail(kGrewBeyondLimit);
  }
  return filled;
}

Status WriteFileAtomic(FileSystem& fs, const std::string& dir, std::string_view name, std::string_view data,
                       std::string_view temp_prefix, std::string_view temp_suffix) {
  return WriteFileAtomicInPieces(
      fs, dir, name, [data](const ContentSink& sink) { return sink(data); }, temp_prefix, temp_suffix);
}

// `produce` writes each piece through the sink into the temporary file, and the target name gets
// the content only by the rename, so it holds the old or the whole new data. The first failure is
// returned and skips the later steps except the close, and every failure removes the temporary
// file.
Status WriteFileAtomicInPieces(FileSystem& fs, const std::string& dir, std::string_view name,
                               const std::function<Status(const ContentSink&)>& produce, std::string_view temp_prefix,
                               std::string_view temp_suffix) {
  ASSIGN_OR_RETURN(FileSystem::TempFile temp, fs.CreateTemp(dir, temp_prefix, temp_suffix));
  Status status;
  try {
    status = produce([&fs, &temp](std::string_view piece) { return fs.Write(temp.fd, piece, temp.path); });
  } catch (...) {
    // The temporary file never outlives the call, whatever ends it.
    (void)fs.Close(temp.fd, temp.path);
    fs.Remove(temp.path);
    // The exception goes on to the caller after the cleanup.
    throw;
  }
  if (status) status = fs.Sync(temp.fd, temp.path);
  Status closed = fs.Close(temp.fd, temp.path);
  if (status && !closed) status = closed;
  if (status) status = fs.Rename(temp.path, JoinPath(dir, name));
  if (!status) {
    fs.Remove(temp.path);
    return status;
  }
  (void)fs.SyncDir(dir);  // the rename is done; a failed flush changes nothing we can undo
  return {};
}

Status RenameNoReplace(const std::string& from, const std::string& to) {
  return RenameNoReplaceBetween(AtPath(from), AtPath(to));
}

Status RenameExclusively(const std::string& from, const std::string& to) {
  return RenameExclusivelyAt(AtPath(from), AtPath(to));
}

Status RemoveFile(const std::string& path) {
  if (::unlink(path.c_str()) != 0) return Fail(PathError("unlink", path, errno));
  return {};
}

// lstat makes a link at the top get unlinked rather than followed; every failure here is ignored,
// leaving what could not be removed.
void RemoveTree(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return;
  if (!S_ISDIR(st.st_mode)) {
    ::unlink(path.c_str());
    return;
  }
  // Below the top everything is removed through handles, so a folder
  // swapped for a link meanwhile is unlinked, never followed.
  if (auto dir = Directory::OpenEntry(path)) {
    if (auto names = dir->List()) {
      for (const std::string& name : *names) RemoveTreeAt(*dir, name);
    }
  }
  ::rmdir(path.c_str());
}

Result<std::vector<std::string>> ListDir(const std::string& path) {
  // O_NOFOLLOW: a directory swapped for a link after the caller checked it
  // is not listed.
  ASSIGN_OR_RETURN(Directory dir, Directory::OpenEntry(path));
  return dir.List();
}

// Device and inode identify a file whatever name reached it.
bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

int64_t ModifiedNanos(const struct stat& st) {
#ifdef __APPLE__
  const struct timespec& t = st.st_mtimespec;
#else
  const struct timespec& t = st.st_mtim;
#endif
  // 2 s and 5 ns give 2000000005.
  return static_cast<int64_t>(t.tv_sec) * 1000000000 + static_cast<int64_t>(t.tv_nsec);
}

Result<ReadableFile> ReadableFile::Open(const std::string& path) { return OpenIn(AT_FDCWD, path, path); }

Result<ReadableFile> ReadableFile::OpenAt(const Directory& dir, std::string_view name) {
  return OpenIn(dir.fd(), std::string(name), dir.PathOf(name));
}

Result<ReadableFile> ReadableFile::OpenIn(int dirfd, const std::string& name, std::string shown) {
  // O_NONBLOCK keeps the open from waiting when a FIFO stands at the name.
  int fd = ::openat(dirfd, name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return Fail(PathError("open", shown, errno));
#ifdef POSIX_FADV_SEQUENTIAL
  // Every reader goes through the file once from the front: a longer
  // read-ahead serves it, and the hint cannot fail the read.
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
#endif
  return ReadableFile(fd, std::move(shown));
}

ReadableFile::ReadableFile(ReadableFile&& other) noexcept : fd_(other.fd_), path_(std::move(other.path_)) {
  // The moved-from file holds -1, so only one destructor closes the descriptor.
  other.fd_ = -1;
}

ReadableFile::~ReadableFile() {
  if (fd_ >= 0) ::close(fd_);
}

Result<struct stat> ReadableFile::Stat() const {
  struct stat st {};
  if (::fstat(fd_, &st) != 0) return Fail(PathError("fstat", path_, errno));
  return st;
}

// Returns fewer bytes than asked only at the end of the file; 0 means it was already there.
Result<size_t> ReadableFile::ReadFull(std::span<uint8_t> buffer) {
  size_t filled = 0;
  while (filled < buffer.size()) {
    ssize_t n = ::read(fd_, buffer.data() + filled, buffer.size() - filled);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(PathError("read", path_, errno));
    }
    if (n == 0) break;
    filled += static_cast<size_t>(n);
  }
  return filled;
}

// Advisory only; the result is ignored and nothing happens where the hint is unavailable.
void DropCachedPages(int fd) {
#ifdef POSIX_FADV_DONTNEED
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
#else
  (void)fd;
#endif
}

Status LockFile(int fd) {
  // LOCK_NB makes a lock held elsewhere fail at once with the errno text instead of waiting.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) return Fail(SystemError(errno));
  return {};
}

void UnlockFile(int fd) { ::flock(fd, LOCK_UN); }

}  // namespace qb
