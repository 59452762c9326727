/*
 * Tests the path helpers, symbolic-link refusal, directory creation and modes, size-bounded reads
 * of regular files, listing and tree removal, directory handles, atomic writes with injected
 * failures, no-replace renames and file locks. Each fixture test runs in its own fresh directory
 * under /tmp, which is removed with everything below it when the test ends, so tests never see
 * each other's files.
 */
#include "base/files.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace qb {
namespace {

namespace fs = std::filesystem;

class FilesTest : public testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp rewrites the XXXXXX in place, so the pattern must be a writable array, not a string
    // literal.
    char pattern[] = "/tmp/qb-files-XXXXXX";
    dir_ = mkdtemp(pattern);
  }
  void TearDown() override { fs::remove_all(dir_); }
  // The ofstream is a temporary, so it is flushed and closed at the end of this statement and the
  // file is complete before the next line reads it.
  void Write(const std::string& path, const std::string& data) { std::ofstream(path) << data; }
  std::string dir_;
};

TEST(PathTest, CleanAndSplit) {
  // Traced: "/a/./b/../c" drops "." and cancels "b" with "..", giving "/a/c"; "/.." stays at the
  // root; a relative path keeps its leading ".."; the empty path becomes ".".
  const std::pair<const char*, const char*> cases[] = {
      {"", "."}, {"/", "/"}, {"a//b/", "a/b"}, {"/a/./b/../c", "/a/c"}, {"../x", "../x"}, {"/..", "/"}};
  for (auto [in, want] : cases) EXPECT_EQ(CleanPath(in), want) << in;
  EXPECT_EQ(DirName("/a/b"), "/a");
  // The parent of a top-level entry is "/", not the empty string; BaseName below ignores the
  // trailing slash.
  EXPECT_EQ(DirName("/a"), "/");
  EXPECT_EQ(BaseName("/a/b/"), "b");
}

TEST_F(FilesTest, SafePathRefusesALinkAnywhereInThePath) {
  fs::create_directories(dir_ + "/real/sub");
  fs::create_directory_symlink(dir_ + "/real", dir_ + "/link");
  // A missing last component under real directories is accepted.
  EXPECT_TRUE(SafePath(dir_ + "/real/sub/missing").has_value());
  // The link is found first, so components past it, existing or missing, never make the path
  // acceptable.
  for (const std::string& p : {dir_ + "/link", dir_ + "/link/sub", dir_ + "/link/sub/missing/deeper"}) {
    auto status = SafePath(p);
    ASSERT_FALSE(status.has_value()) << p;
    EXPECT_EQ(status.error().text(), "symlink path rejected");
  }
  fs::create_symlink(dir_ + "/nowhere", dir_ + "/dangling");
  // A dangling link is refused too: the link itself is inspected, not its absent target.
  EXPECT_FALSE(SafePath(dir_ + "/dangling").has_value());
}

TEST_F(FilesTest, SecureDirCreatesParentsPrivately) {
  const std::string target = dir_ + "/a/b/c";
  ASSERT_TRUE(SecureDir(target).has_value());
  EXPECT_EQ(fs::status(target).permissions() & fs::perms::all, fs::perms::owner_all);
  // Widening the mode to 0777 shows that SecureDir sets 0700 again on an existing directory,
  // unlike MakeDirectories.
  fs::permissions(target, fs::perms::all);
  ASSERT_TRUE(SecureDir(target).has_value());
  EXPECT_EQ(fs::status(target).permissions() & fs::perms::all, fs::perms::owner_all);
  Write(dir_ + "/file", "x");
  EXPECT_FALSE(SecureDir(dir_ + "/file").has_value());
}

TEST_F(FilesTest, MakeDirectoriesFollowsLinkedParentsButNeverALinkItself) {
  fs::create_directory(dir_ + "/real");
  // 0750 on the existing parent, so the check below can tell whether its mode was changed.
  fs::permissions(dir_ + "/real", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  fs::create_directory_symlink(dir_ + "/real", dir_ + "/link");
  ASSERT_TRUE(MakeDirectories(dir_ + "/link/a/b").has_value());
  EXPECT_EQ(fs::status(dir_ + "/real/a/b").permissions() & fs::perms::all, fs::perms::owner_all);
  // An existing directory keeps its mode.
  EXPECT_EQ(fs::status(dir_ + "/real").permissions() & fs::perms::all,
            fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  // The same link that was followed as a parent is refused as the target itself.
  EXPECT_FALSE(MakeDirectories(dir_ + "/link").has_value());
  Write(dir_ + "/file", "x");
  EXPECT_FALSE(MakeDirectories(dir_ + "/file").has_value());
}

TEST_F(FilesTest, ReadRegularEnforcesKindAndSize) {
  Write(dir_ + "/f", "12345");
  // The limit is inclusive: 5 bytes pass with a limit of 5 and fail with 4.
  EXPECT_EQ(ReadRegular(dir_ + "/f", 5).value(), "12345");
  EXPECT_EQ(ReadRegular(dir_ + "/f", 4).error().text(), "invalid file or size limit exceeded");
  EXPECT_EQ(ReadRegular(dir_, 100).error().text(), "invalid file or size limit exceeded");
  // A missing file is told apart by the error kind rather than by its text.
  EXPECT_EQ(ReadRegular(dir_ + "/missing", 100).error().kind(), ErrorKind::kFile);
  fs::create_symlink(dir_ + "/f", dir_ + "/l");
  EXPECT_EQ(ReadRegular(dir_ + "/l", 100).error().text(), "symlink path rejected");
  mkfifo((dir_ + "/fifo").c_str(), 0600);
  // Returning at all shows that opening the FIFO did not wait for a writer; the test would hang
  // otherwise.
  EXPECT_EQ(ReadRegular(dir_ + "/fifo", 100).error().text(), "invalid file or size limit exceeded");
}

TEST_F(FilesTest, ReadRegularIntoUsesTheBufferAsItsLimit) {
  Write(dir_ + "/f", "12345");
  uint8_t buffer[5];
  // The 5-byte buffer equals the file size, so it is accepted; the 4-byte span below is not.
  EXPECT_EQ(ReadRegularInto(dir_ + "/f", buffer).value(), 5u);
  EXPECT_EQ(std::string(buffer, buffer + 5), "12345");
  EXPECT_EQ(ReadRegularInto(dir_ + "/f", std::span<uint8_t>(buffer, 4)).error().text(),
            "invalid file or size limit exceeded");
  fs::create_directory_symlink(dir_, dir_ + "/link");
  EXPECT_EQ(ReadRegularInto(dir_ + "/link/f", buffer).error().text(), "symlink path rejected");
}

TEST_F(FilesTest, ListDirSortsAndRemoveTreeNeverFollowsLinks) {
  fs::create_directories(dir_ + "/outside");
  Write(dir_ + "/outside/keep", "x");
  fs::create_directories(dir_ + "/tree/sub");
  for (const char* name : {"b", "B", "a", "sub/c"}) Write(dir_ + "/tree/" + name, "x");
  fs::create_directory_symlink(dir_ + "/outside", dir_ + "/tree/sub/link");
  // Byte order puts "B" (0x42) before "a" (0x61); "sub" is listed as one entry, without its
  // contents.
  EXPECT_EQ(ListDir(dir_ + "/tree").value(), (std::vector<std::string>{"B", "a", "b", "sub"}));
  // A link as the last component is not followed, so listing it fails.
  EXPECT_FALSE(ListDir(dir_ + "/tree/sub/link").has_value());
  RemoveTree(dir_ + "/tree");
  EXPECT_FALSE(EntryExists(dir_ + "/tree"));
  // Removing the tree deleted the link inside it but not the directory it pointed to.
  EXPECT_TRUE(EntryExists(dir_ + "/outside/keep"));
}

// A handle keeps naming the folder it opened after that folder was moved
// and a link put in its place; no step of opening one follows a link.
TEST_F(FilesTest, DirectoryHandlesNeverFollowALink) {
  fs::create_directories(dir_ + "/real/sub");
  fs::create_directories(dir_ + "/outside/sub");
  Write(dir_ + "/real/sub/file", "inside");
  // Contents of different lengths, "inside" (6 bytes) and "outside" (7), show which tree a handle
  // reached.
  Write(dir_ + "/outside/sub/file", "outside");
  fs::create_directory_symlink(dir_ + "/real", dir_ + "/link");
  for (const std::string& p : {dir_ + "/link", dir_ + "/link/sub", dir_ + "/link/sub/missing"}) {
    EXPECT_EQ(Directory::Open(p).error().text(), "symlink path rejected") << p;
  }
  EXPECT_EQ(Directory::Open(dir_ + "/real/sub/file").error().system_errno(), ENOTDIR);
  EXPECT_EQ(Directory::Open(dir_ + "/real/missing").error().system_errno(), ENOENT);

  // Both handles are opened before the swap below.
  const Directory top = Directory::Open(dir_).value();
  const Directory sub = top.OpenBelow("real/sub").value();
  EXPECT_EQ(sub.List().value(), std::vector<std::string>{"file"});
  fs::rename(dir_ + "/real", dir_ + "/moved");
  fs::create_directory_symlink(dir_ + "/outside", dir_ + "/real");
  // Opening by name again meets the link that now stands at "real".
  EXPECT_EQ(top.OpenBelow("real/sub").error().text(), "symlink path rejected");
  EXPECT_TRUE(S_ISLNK(top.StatEntry("real")->st_mode));
  // Size 6 shows that `sub` still names the moved directory, not the one the link points to.
  EXPECT_EQ(sub.StatEntry("file")->st_size, 6);
  ReadableFile file = ReadableFile::OpenAt(sub, "file").value();
  std::string bytes(16, '\0');
  bytes.resize(file.ReadFull(std::span<uint8_t>(reinterpret_cast<uint8_t*>(bytes.data()), bytes.size())).value());
  EXPECT_EQ(bytes, "inside");

  RemoveTreeAt(top, "real");
  RemoveTreeAt(top, "moved");
  // Removing "real" took only the link; "outside" and its file remain.
  EXPECT_EQ(top.List().value(), (std::vector<std::string>{"link", "outside"}));
  EXPECT_TRUE(EntryExists(dir_ + "/outside/sub/file"));
}

TEST_F(FilesTest, AtomicWriteReplacesAndLeavesNoTemporaryFile) {
  Write(dir_ + "/v.json", "old");
  ASSERT_TRUE(WriteFileAtomic(RealFileSystem(), dir_, "v.json", "new", ".v-", ".tmp").has_value());
  EXPECT_EQ(ReadRegular(dir_ + "/v.json", 10).value(), "new");
  // The replaced file gets mode 0600, whatever mode the old file had.
  EXPECT_EQ(fs::status(dir_ + "/v.json").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  // Only the target remains: no temporary file was left in the directory.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
}

TEST_F(FilesTest, AtomicWriteFailureKeepsTheOldFile) {
  // Only Sync is overridden; every other call keeps the base class's behaviour.
  struct FailingSync : FileSystem {
    Status Sync(int, const std::string&) override { return Fail("injected"); }
  } failing;
  Write(dir_ + "/v.json", "old");
  auto status = WriteFileAtomic(failing, dir_, "v.json", "new", ".v-", ".tmp");
  ASSERT_FALSE(status.has_value());
  EXPECT_EQ(status.error().text(), "injected");
  // Sync fails before the rename, so the old content stays and the temporary file is gone.
  EXPECT_EQ(ReadRegular(dir_ + "/v.json", 10).value(), "old");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
}

// Content made in pieces lands joined; a producer that fails or throws
// half-way leaves the old file and no temporary file behind.
TEST_F(FilesTest, AtomicWriteInPiecesJoinsThemOrLeavesTheOldFile) {
  Write(dir_ + "/v.json", "old");
  auto pieces = [](const ContentSink& sink) -> Status {
    // The empty piece in the middle adds nothing: "ab" + "" + "cde" lands as "abcde".
    for (const char* piece : {"ab", "", "cde"}) RETURN_IF_ERROR(sink(piece));
    return {};
  };
  ASSERT_TRUE(WriteFileAtomicInPieces(RealFileSystem(), dir_, "v.json", pieces, ".v-", ".tmp").has_value());
  EXPECT_EQ(ReadRegular(dir_ + "/v.json", 10).value(), "abcde");

  auto failing = [](const ContentSink& sink) -> Status {
    RETURN_IF_ERROR(sink("half"));
    return Fail("injected");
  };
  EXPECT_EQ(WriteFileAtomicInPieces(RealFileSystem(), dir_, "v.json", failing, ".v-", ".tmp").error().text(),
            "injected");
  auto throwing = [](const ContentSink& sink) -> Status {
    RETURN_IF_ERROR(sink("half"));
    throw std::runtime_error("stopped");
  };
  // The exception passes out of the call rather than becoming a Status; the cast discards the
  // nodiscard result.
  EXPECT_THROW((void)WriteFileAtomicInPieces(RealFileSystem(), dir_, "v.json", throwing, ".v-", ".tmp"),
               std::runtime_error);
  EXPECT_EQ(ReadRegular(dir_ + "/v.json", 10).value(), "abcde");
  // Even when unwinding from the exception, the temporary file was removed.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
}

// The rename itself and the exclusive steps used where the file system has
// no no-replace rename: both refuse every existing entry, for a file and
// for a directory, and leave everything where it was.
TEST_F(FilesTest, RenameNoReplaceRefusesAnyExistingEntry) {
  using Rename = Status (*)(const std::string&, const std::string&);
  for (Rename rename : {Rename{&RenameNoReplace}, Rename{&RenameExclusively}}) {
    for (bool directory : {false, true}) {
      // The directory is rebuilt for each run so every combination starts from the same entries.
      fs::remove_all(dir_);
      fs::create_directory(dir_);
      if (directory) {
        fs::create_directory(dir_ + "/src");
        Write(dir_ + "/src/inner", "x");
      } else {
        Write(dir_ + "/src", "x");
      }
      Write(dir_ + "/file", "y");
      fs::create_directory(dir_ + "/dir");
      // A dangling link counts as an existing entry even though nothing is at its target.
      fs::create_symlink(dir_ + "/nowhere", dir_ + "/dangling");
      for (const char* target : {"/file", "/dir", "/dangling"}) {
        EXPECT_FALSE(rename(dir_ + "/src", dir_ + target).has_value()) << target << directory;
      }
      EXPECT_EQ(fs::is_directory(dir_ + "/src"), directory);
      // A plain rename of a directory over an empty directory would replace it; here "dir" must
      // stay empty.
      EXPECT_TRUE(fs::is_empty(dir_ + "/dir"));
      EXPECT_TRUE(fs::is_symlink(dir_ + "/dangling"));
      // A fresh name succeeds, and a directory's contents move with it.
      ASSERT_TRUE(rename(dir_ + "/src", dir_ + "/fresh").has_value());
      EXPECT_FALSE(fs::exists(dir_ + "/src"));
      EXPECT_TRUE(fs::exists(dir_ + (directory ? "/fresh/inner" : "/fresh")));
    }
  }
}

TEST_F(FilesTest, LockIsExclusiveAcrossOpenFiles) {
  const std::string path = dir_ + "/lock";
  int first = open(path.c_str(), O_RDWR | O_CREAT, 0600);
  // Two separate opens of one file; a BSD lock belongs to the open file, so the second is refused
  // even within the same process.
  int second = open(path.c_str(), O_RDWR);
  ASSERT_TRUE(LockFile(first).has_value());
  EXPECT_FALSE(LockFile(second).has_value());
  UnlockFile(first);
  EXPECT_TRUE(LockFile(second).has_value());
  close(first);
  close(second);
}

}  // namespace
}  // namespace qb
