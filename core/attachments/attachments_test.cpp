/*
 * Tests of attachment imports: cutting content into 4 MiB chunks, asset files against their part
 * records, size and entry limits, file types by extension, relative path checks, refusal of links
 * and special files, and detection of sources that change while read. Most tests use the shared
 * vault `v()` and a scratch folder "in" that is made afresh for each test. Some build their own
 * vault over a FileSystem that changes the source, fails a step or throws during the first asset
 * write, so the import is caught between its first look at the source and its end. Canonical state
 * text taken before and after shows that a failed import left the vault as it was.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <utility>

#include "base/encoding.h"
#include "base/json/loose.h"
#include "base/json/reader.h"
#include "base/json/writer.h"
#include "base/sha256.h"
#include "core/attachments/asset_store.h"
#include "core/attachments/attachments.h"
#include "core/attachments/relative_path.h"
#include "core/clips/clips.h"
#include "core/crypto/crypto.h"
#include "core/export/export.h"
#include "core/vault/testing/shared_vault.h"

namespace qb::core {
namespace {

using testing::ErrorText;
using testing::Pattern;
using testing::ReadFile;
using testing::WriteFile;

// Content sizes are written in whole MiB so that they line up with the 4194304-byte chunk, which
// is 4 * kMiB.
constexpr size_t kMiB = 1048576;

// Serializes the whole state so that two snapshots compare as strings; the EXPECT makes a
// serialization failure fail the test instead of comparing two empty strings.
std::string Canonical(const State& state) {
  std::string out;
  EXPECT_TRUE(state.AppendJson(out).has_value());
  return out;
}

// Keeps only the permission bits (07777 drops the file type bits) and uses LinkStat, so a link is
// not followed; the path must exist, since the result is dereferenced unchecked.
int Mode(const std::string& path) { return static_cast<int>(LinkStat(path)->st_mode & 07777); }

// A directory that cannot be listed, such as an assets folder never created, counts as zero files.
size_t AssetCount(const std::string& dir) {
  auto names = ListDir(dir);
  return names ? names->size() : 0;
}

class AttachmentsTest : public testing::SharedVaultTest {
 protected:
  // The scratch tree is removed first, so fixed names such as link.txt, pipe and folder can be
  // created again by each test.
  void SetUp() override {
    SharedVaultTest::SetUp();
    RemoveTree(Scratch("in"));
    ASSERT_TRUE(SecureDir(Scratch("in")).has_value());
  }
  static std::string In(std::string_view name) { return JoinPath(Scratch("in"), name); }
  // Reads the clip's content back through ReadPreview; on an error it records the failure and
  // gives "", so the comparison after it fails instead of crashing.
  static std::string ContentOf(const json::Value& clip) {
    auto content = ReadPreview(v(), str(clip.Find("id")));
    EXPECT_TRUE(content.has_value()) << ErrorText(content);
    return content ? std::string(content->begin(), content->end()) : "";
  }
};

// The loop fills a chunk until the source gives 0, so 4 MiB gives one full part and the next read
// ends it, 4 MiB + 1 gives a full part and a 1-byte part, and 0 bytes gives no part at all.
TEST_F(AttachmentsTest, ChunksAtFourMebibyteBoundaries) {
  const struct {
    size_t size;
    std::vector<int64_t> plain_lengths;
  } cases[] = {
      {0, {}},
      {1, {1}},
      {4 * kMiB, {4 * kMiB}},
      {4 * kMiB + 1, {4 * kMiB, 1}},
  };
  for (const auto& c : cases) {
    // Seeding the pattern with the size makes the content of each case differ.
    const std::string data = Pattern(c.size, static_cast<uint32_t>(c.size));
    const json::Value clip = ImportBytes(v(), data, "notes.bin", std::nullopt).value();
    const std::vector<json::Value> parts = objects(clip.Find("parts"));
    ASSERT_EQ(parts.size(), c.plain_lengths.size()) << c.size;
    EXPECT_EQ(integer(clip.Find("size")), static_cast<int64_t>(c.size));
    for (size_t i = 0; i < parts.size(); ++i) {
      EXPECT_EQ(integer(parts[i].Find("plainLength")), c.plain_lengths[i]);
      // Each stored file is its plaintext plus 40 bytes: the 24-byte nonce and the 16-byte tag.
      EXPECT_EQ(integer(parts[i].Find("size")), c.plain_lengths[i] + 40);
    }
    EXPECT_EQ(ContentOf(clip), data) << c.size;
  }
}

// One 100-byte import gives one part with index 0, so its context ends in ":1:0" and its file is
// 100 + 40 = 140 bytes.
TEST_F(AttachmentsTest, AssetFilesMatchTheirPartRecords) {
  const json::Value clip = ImportBytes(v(), Pattern(100), "a.txt", std::nullopt).value();
  const std::string vault_id = v().Envelope()->vault_id;
  const json::Value part = objects(clip.Find("parts")).at(0);
  EXPECT_EQ(str(part.Find("context")), "file:" + vault_id + ":" + str(clip.Find("id")) + ":1:0");
  const std::string path = AssetPath(v(), str(part.Find("id"))).value();
  EXPECT_EQ(path, JoinPath(AssetsDir(), str(part.Find("id")) + ".bin"));
  const std::string stored = ReadFile(path);
  EXPECT_EQ(stored.size(), 140u);
  // The digest covers the whole stored file (nonce, cipher text and tag), not the plaintext.
  EXPECT_EQ(Sha256Hex(stored), str(part.Find("digest")));
  EXPECT_EQ(Mode(path), 0600);
  EXPECT_EQ(Mode(AssetsDir()), 0700);
  // The record: a file key of 32 bytes, the name as title, a new version.
  EXPECT_EQ(keyBytes(str(clip.Find("fileKey")), 32)->size(), 32u);
  EXPECT_EQ(str(clip.Find("title")), "a.txt");
  EXPECT_EQ(str(clip.Find("type")), "file");
  // The new clip's version is the vault clock after the add, and the add is the one pending
  // change.
  EXPECT_EQ(integer(clip.Find("version")), v().Snapshot()->clock());
  EXPECT_EQ(v().Pending()->size(), 1u);
  // validID refuses "../x" before any path is joined.
  EXPECT_EQ(ErrorText(AssetPath(v(), "../x")), "invalid asset id");
}

TEST_F(AttachmentsTest, ImportBytesLimits) {
  // 26214400 is 25 * 1048576, so exactly 25 MiB passes and one byte more is refused.
  EXPECT_TRUE(ImportBytes(v(), std::string(26214400, 'x'), "big.txt", std::nullopt).has_value());
  EXPECT_EQ(ErrorText(ImportBytes(v(), std::string(26214401, 'x'), "big.txt", std::nullopt)),
            "memory import exceeds 25 MiB");
  EXPECT_EQ(ErrorText(ImportBytes(v(), "x", "", std::nullopt)), "filename required");
}

// fileType lowercases the extension of the last path element only: "dir.png/x" has none, ".tif" is
// not in the image list, and ".png" alone counts as the extension, found at index 0.
TEST(FileTypeTest, ByExtension) {
  const struct {
    const char* name;
    const char* type;
  } cases[] = {{"photo.JPG", "image"}, {"scan.HEIC", "image"}, {"a/b.webp", "image"}, {"logo.svg", "svg"},
               {"image.tif", "file"},  {"README", "file"},     {"dir.png/x", "file"},  {".png", "image"}};
  for (const auto& c : cases) EXPECT_EQ(fileType(c.name), c.type) << c.name;
}

// These cases pin down the rules validateRelative keeps: device names such as CON and lpt1 are
// refused even with an extension, while com0 and console pass; a trailing dot or space is refused,
// a leading space is not.
TEST(ValidateRelativeTest, Segments) {
  const struct {
    const char* path;
    bool ok;
  } cases[] = {
      {"a", true},          {"a/b/c.txt", true}, {"con.d/x", false}, {"", false},          {"/a", false},
      {"a//b", false},      {"./a", false},      {"a/..", false},    {"CON.txt", false},   {"lpt1", false},
      {"com0", true},       {"console", true},   {"a:b", false},     {"a\\b", false},      {"a*", false},
      {"what?", false},     {"\"q\"", false},    {"<a>", false},     {"a|b", false},       {"tab\there", false},
      {"dot.", false},      {"space ", false},   {" lead", true},    {"数据/文件.txt", true}, {"a/", false},
  };
  for (const auto& c : cases) EXPECT_EQ(validateRelative(c.path).has_value(), c.ok) << c.path;
  // The length is passed explicitly so that the NUL reaches the check instead of ending the
  // string.
  EXPECT_FALSE(validateRelative(std::string("nul\0x", 5)).has_value());
  EXPECT_FALSE(validateRelative(std::string("a\0b", 3)).has_value());
}

// 5 MiB gives two parts, 4 MiB and 1 MiB, and ".PNG" lowercases to an image type.
TEST_F(AttachmentsTest, ImportFileKeepsNameAndContent) {
  const std::string data = Pattern(5 * kMiB);
  WriteFile(In("Photo.PNG"), data);
  const json::Value clip = ImportFile(v(), Context::Background(), In("Photo.PNG"), std::nullopt).value();
  EXPECT_EQ(str(clip.Find("name")), "Photo.PNG");
  EXPECT_EQ(str(clip.Find("type")), "image");
  EXPECT_EQ(objects(clip.Find("parts")).size(), 2u);
  EXPECT_EQ(ContentOf(clip), data);
  EXPECT_TRUE(LocalAssetsAvailable(v(), str(clip.Find("id"))).value());
}

// Every refusal comes before the import reads anything: a link anywhere in the path, a fifo, a
// folder, or a sparse file of 1073741825 bytes, one more than kMaxImportSize.
TEST_F(AttachmentsTest, ImportFileRefusesLinksAndSpecialFiles) {
  WriteFile(In("real.txt"), "content");
  ASSERT_EQ(::symlink(In("real.txt").c_str(), In("link.txt").c_str()), 0);
  ASSERT_TRUE(SecureDir(In("folder")).has_value());
  WriteFile(In("folder/inner.txt"), "x");
  ASSERT_EQ(::symlink(In("folder").c_str(), In("linked").c_str()), 0);
  ASSERT_EQ(::mkfifo(In("pipe").c_str(), 0600), 0);
  // Sparse: one byte over 1 GiB costs no disk space.
  WriteFile(In("huge"), "");
  ASSERT_EQ(::truncate(In("huge").c_str(), 1073741825), 0);
  const std::string before = Canonical(v().Snapshot().value());
  const struct {
    std::string path;
    std::string error;
  } cases[] = {
      {In("link.txt"), "symlink path rejected"},
      {In("linked/inner.txt"), "symlink path rejected"},
      {In("pipe"), "only regular files at most 1 GiB may be imported"},
      {In("folder"), "only regular files at most 1 GiB may be imported"},
      {In("huge"), "only regular files at most 1 GiB may be imported"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ErrorText(ImportFile(v(), Context::Background(), c.path, std::nullopt)), c.error) << c.path;
  }
  const auto missing = ImportFile(v(), Context::Background(), In("missing"), std::nullopt);
  ASSERT_FALSE(missing.has_value());
  // The error of a missing source keeps the system errno of the failed lookup.
  EXPECT_EQ(missing.error().system_errno(), ENOENT);
  // None of the refused imports changed the vault or created an asset file.
  EXPECT_EQ(Canonical(v().Snapshot().value()), before);
  EXPECT_EQ(AssetCount(AssetsDir()), 0u);
}

// Runs `change` once, when the first asset file is written: the import is
// then between its first look at the source and its end, as another
// process could catch it.
class ChangeOnFirstAsset : public FileSystem {
 public:
  std::function<void()> change;
  // Only writes under /assets/ trigger the change; std::exchange clears `change` before calling
  // it, so it runs once and every later write just passes through.
  Status Write(int fd, std::string_view data, const std::string& path) override {
    if (change && path.find("/assets/") != std::string::npos) std::exchange(change, nullptr)();
    return FileSystem::Write(fd, data, path);
  }
};

// The 100-byte file becomes 10 bytes while its first chunk is written, so the stat taken after
// chunking differs from the first one and the import fails.
TEST_F(AttachmentsTest, FileChangedWhileReading) {
  ChangeOnFirstAsset fs;
  testing::TempDir dir;
  auto vault = testing::CreateVault(dir.path(), fs).vault;
  WriteFile(dir.Join("doc.txt"), Pattern(100));
  fs.change = [&dir] { WriteFile(dir.Join("doc.txt"), Pattern(10, 2)); };
  EXPECT_EQ(ErrorText(ImportFile(*vault, Context::Background(), dir.Join("doc.txt"), std::nullopt)),
            "file changed while reading");
  EXPECT_TRUE(vault->Pending()->empty());
}

// Whichever step of the asset write fails, CloseAsset removes the file, so the folder stays empty
// and nothing is pending; fail_step is cleared so that the checks run on a working file system.
TEST_F(AttachmentsTest, FailedChunkWriteLeavesNoFile) {
  testing::FailingFileSystem fs;
  testing::TempDir dir;
  auto vault = testing::CreateVault(dir.path(), fs).vault;
  for (const std::string step : {"create", "write", "sync", "close"}) {
    fs.fail_step = step;
    // The digest is computed beside the write: its error still comes back.
    EXPECT_EQ(ErrorText(ImportBytes(*vault, Pattern(10), "a.txt", std::nullopt)), "injected " + step + " failure");
    fs.fail_step.clear();
    EXPECT_EQ(AssetCount(dir.Join("assets")), 0u) << step;
    EXPECT_TRUE(vault->Pending()->empty());
  }
}

// Each chunk's file is flushed while the next chunk is read and sealed: a
// failure of the second file still ends the import with its error before a
// third file exists, and only the first, complete file is left for cleanup.
TEST_F(AttachmentsTest, FailedSecondChunkStopsTheImport) {
  testing::FailingFileSystem fs;
  testing::TempDir dir;
  auto vault = testing::CreateVault(dir.path(), fs).vault;
  // 8 MiB + 1 bytes make three chunks; with successes at 1 the first asset file is stored whole,
  // so exactly one file remains after the second one fails.
  const std::string data = Pattern(8 * kMiB + 1);
  for (const std::string step : {"create", "write", "sync", "close"}) {
    // Removing the folder each round makes the count of 1 belong to this step alone.
    RemoveTree(dir.Join("assets"));
    fs.fail_step = step;
    fs.successes = 1;
    EXPECT_EQ(ErrorText(ImportBytes(*vault, data, "a.bin", std::nullopt)), "injected " + step + " failure");
    fs.fail_step.clear();
    EXPECT_EQ(AssetCount(dir.Join("assets")), 1u) << step;
    EXPECT_TRUE(vault->Pending()->empty());
  }
}

// Writes into asset files are left out or throw, as an allocation failure
// would; every other file is written.
class AssetWrites : public FileSystem {
 public:
  enum Mode { kDiscard, kThrow };
  explicit AssetWrites(Mode mode) : mode_(mode) {}
  // kDiscard reports success without writing, so asset files stay empty; kThrow throws on the
  // writer thread, where the promise passes the exception to the import thread.
  Status Write(int fd, std::string_view data, const std::string& path) override {
    if (path.find("/assets/") == std::string::npos) return FileSystem::Write(fd, data, path);
    if (mode_ == kThrow) throw std::bad_alloc();
    return {};
  }

 private:
  Mode mode_;
};

// An exception on the thread that writes an asset file reaches the caller
// instead of leaving the import waiting, and the vault stays as it was.
TEST_F(AttachmentsTest, ExceptionWhileWritingAnAssetReachesTheCaller) {
  AssetWrites fs(AssetWrites::kThrow);
  testing::TempDir dir;
  auto vault = testing::CreateVault(dir.path(), fs).vault;
  const std::string before = Canonical(vault->Snapshot().value());
  // The cast discards the nodiscard result; the bad_alloc comes out of the future the import waits
  // on.
  EXPECT_THROW((void)ImportBytes(*vault, Pattern(10), "a.txt", std::nullopt), std::bad_alloc);
  EXPECT_EQ(Canonical(vault->Snapshot().value()), before);
}

// The rule excludes clips of kind "file": "kept.png" is typed image and passes, while
// "refused.txt" is refused only after its chunk was stored, so two asset files exist until
// ClearUnused removes the one no record names.
TEST_F(AttachmentsTest, RefusedImportLeavesStrayAssetsForCleanup) {
  json::Object config;
  config.emplace("captureRules", json::Parse(R"([{"id":"r","enabled":true,"kind":"file","action":"exclude"}])").value());
  ASSERT_TRUE(v().UpdateConfig(config).has_value());
  const json::Value kept = ImportBytes(v(), Pattern(10), "kept.png", std::nullopt).value();
  const std::string before = Canonical(v().Snapshot().value());
  const auto refused = ImportBytes(v(), Pattern(10), "refused.txt", std::nullopt);
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(refused.error().Is(ErrCaptureExcluded()));
  EXPECT_EQ(Canonical(v().Snapshot().value()), before);
  EXPECT_EQ(AssetCount(AssetsDir()), 2u);
  EXPECT_EQ(ClearUnused(v()).value(), 1);
  EXPECT_EQ(AssetCount(AssetsDir()), 1u);
  EXPECT_TRUE(LocalAssetsAvailable(v(), str(kept.Find("id"))).value());
}

// An empty import has no parts and a text clip keeps its content in its record; both count as
// available.
TEST_F(AttachmentsTest, LocalAssetsAvailable) {
  const json::Value empty = ImportBytes(v(), "", "empty.txt", std::nullopt).value();
  EXPECT_TRUE(objects(empty.Find("parts")).empty());
  EXPECT_TRUE(LocalAssetsAvailable(v(), str(empty.Find("id"))).value());
  const json::Value text = AddText(v(), "hello", "", std::nullopt).value();
  EXPECT_TRUE(LocalAssetsAvailable(v(), str(text.Find("id"))).value());
  const json::Value clip = ImportBytes(v(), Pattern(10), "a.txt", std::nullopt).value();
  const std::string id = str(clip.Find("id"));
  const std::string path = AssetPath(v(), str(objects(clip.Find("parts"))[0].Find("id"))).value();
  // The recorded size is 10 + 40 = 50 bytes, so a 49-byte file fails the length check just as a
  // missing file does.
  WriteFile(path, Pattern(49));
  EXPECT_FALSE(LocalAssetsAvailable(v(), id).value());
  ASSERT_EQ(::unlink(path.c_str()), 0);
  EXPECT_FALSE(LocalAssetsAvailable(v(), id).value());
  EXPECT_EQ(ErrorText(LocalAssetsAvailable(v(), "nope")), "clip not found");
}

class FolderImportTest : public AttachmentsTest {
 protected:
  static Result<json::Value> Import(std::string_view path) {
    return ImportFolder(v(), Context::Background(), path, std::nullopt);
  }
};

// Files are listed in byte order ('Z' comes before 'a'); start is the index of a file's first part
// in "parts" and count is the number of its parts, so each 5 MiB file takes two parts and
// b/two.bin starts at 2, while an empty file has count 0.
TEST_F(FolderImportTest, ManifestInWalkOrder) {
  const std::string root = In("Project");
  ASSERT_TRUE(SecureDir(root + "/b/empty").has_value());
  ASSERT_TRUE(SecureDir(root + "/a").has_value());
  WriteFile(root + "/b/two.bin", Pattern(5 * kMiB, 2));
  WriteFile(root + "/a/one.bin", Pattern(5 * kMiB, 1));
  WriteFile(root + "/Z.txt", "");
  // The trailing slash does not change the clip's name, "Project".
  const json::Value clip = Import(root + "/").value();
  EXPECT_EQ(str(clip.Find("type")), "folder");
  EXPECT_EQ(str(clip.Find("name")), "Project");
  EXPECT_EQ(integer(clip.Find("size")), static_cast<int64_t>(10 * kMiB));
  EXPECT_EQ(objects(clip.Find("parts")).size(), 4u);
  EXPECT_EQ(json::Marshal(*clip.Find("files")).value(),
            R"([{"count":0,"path":"Z.txt","size":0,"start":0},)"
            R"({"count":2,"path":"a/one.bin","size":5242880,"start":0},)"
            R"({"count":2,"path":"b/two.bin","size":5242880,"start":2}])");
  EXPECT_EQ(stringsList(clip.Find("directories")), (std::vector<std::string>{"a", "b", "b/empty"}));
}

TEST_F(FolderImportTest, EmptyFolder) {
  ASSERT_TRUE(SecureDir(In("empty")).has_value());
  const json::Value clip = Import(In("empty")).value();
  EXPECT_EQ(integer(clip.Find("size")), 0);
  for (const char* list : {"parts", "files", "directories"}) EXPECT_TRUE(clip.Find(list)->as_array().empty());
}

// Directories count as entries: 199 folders plus one file make 200 and pass, and a second file
// makes 201.
TEST_F(FolderImportTest, EntryLimit) {
  ASSERT_TRUE(SecureDir(In("many")).has_value());
  for (int i = 0; i < 199; ++i) ASSERT_TRUE(SecureDir(In("many/d" + std::to_string(i))).has_value());
  WriteFile(In("many/f"), "x");
  EXPECT_TRUE(Import(In("many")).has_value());
  WriteFile(In("many/g"), "x");
  EXPECT_EQ(ErrorText(Import(In("many"))), "folder exceeds 200 entries");
}

TEST_F(FolderImportTest, RefusedEntries) {
  WriteFile(In("file.txt"), "x");
  const struct {
    std::string entry;
    std::string error;
  } cases[] = {
      {"CON.txt", "unsafe relative path"},
      {"lpt1", "unsafe relative path"},
      {"a:b", "unsafe relative path"},
      {"ends.", "unsafe relative path"},
      {"ends ", "unsafe relative path"},
      {"link", "folder contains symlink or special file"},
      {"fifo", "folder contains symlink or special file"},
  };
  // Each bad name is placed one level down, under "ok", so the checks apply below the root too;
  // the tree is rebuilt for each case.
  for (const auto& c : cases) {
    const std::string root = In("refused");
    RemoveTree(root);
    ASSERT_TRUE(SecureDir(root + "/ok").has_value());
    const std::string path = root + "/ok/" + c.entry;
    if (c.entry == "link") {
      ASSERT_EQ(::symlink(In("file.txt").c_str(), path.c_str()), 0);
    } else if (c.entry == "fifo") {
      ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    } else {
      WriteFile(path, "x");
    }
    EXPECT_EQ(ErrorText(Import(root)), c.error) << c.entry;
  }
  // A regular file and a link to a folder are both refused as the root, and no refused import left
  // a pending change.
  EXPECT_EQ(ErrorText(Import(In("file.txt"))), "real folder required");
  ASSERT_EQ(::symlink(In("refused").c_str(), In("linked").c_str()), 0);
  EXPECT_EQ(ErrorText(Import(In("linked"))), "symlink path rejected");
  EXPECT_TRUE(v().Pending()->empty());
}

// Changes made to the tree after the walk, while the first file is stored.
class FolderChangesTest : public FolderImportTest {
 protected:
  // The vault is built over ChangeOnFirstAsset, so `change` runs during the first asset write,
  // after the walk has listed the tree.
  void SetUp() override {
    FolderImportTest::SetUp();
    vault_ = testing::CreateVault(dir_.path(), fs_).vault;
    ASSERT_TRUE(SecureDir(dir_.Join("tree/sub")).has_value());
    WriteFile(dir_.Join("tree/a.txt"), "a");
    WriteFile(dir_.Join("tree/sub/b.txt"), "bb");
  }
  Result<json::Value> ImportTree() {
    return ImportFolder(*vault_, Context::Background(), dir_.Join("tree"), std::nullopt);
  }
  ChangeOnFirstAsset fs_;
  testing::TempDir dir_;
  std::unique_ptr<Vault> vault_;
};

// A file added after the first walk makes the second walk differ from it.
TEST_F(FolderChangesTest, NewEntryFailsTheSecondWalk) {
  fs_.change = [this] { WriteFile(dir_.Join("tree/late.txt"), "x"); };
  EXPECT_EQ(ErrorText(ImportTree()), "folder changed while reading");
  EXPECT_TRUE(vault_->Pending()->empty());
}

// A listed folder swapped for a link to another tree: the file below it is
// opened through the folder handles of the walk's tree, never through the
// link, so nothing of the other tree is read.
TEST_F(FolderChangesTest, FolderSwappedForALinkIsNeverReadThrough) {
  // The distinct size lets the check below tell whether any asset file holds the outside file:
  // such a file would be 7777 + 40 bytes.
  constexpr size_t kOutsideSize = 7777;
  ASSERT_TRUE(SecureDir(dir_.Join("outside")).has_value());
  WriteFile(dir_.Join("outside/b.txt"), Pattern(kOutsideSize));
  fs_.change = [this] {
    ASSERT_EQ(::rename(dir_.Join("tree/sub").c_str(), dir_.Join("away").c_str()), 0);
    ASSERT_EQ(::symlink(dir_.Join("outside").c_str(), dir_.Join("tree/sub").c_str()), 0);
  };
  EXPECT_EQ(ErrorText(ImportTree()), "symlink path rejected");
  EXPECT_TRUE(vault_->Pending()->empty());
  const std::vector<std::string> assets = ListDir(dir_.Join("assets")).value();
  for (const std::string& name : assets) {
    EXPECT_NE(LinkStat(dir_.Join("assets/" + name))->st_size, static_cast<off_t>(kOutsideSize + 40)) << name;
  }
}

// A file that grows after the walk saw its size: the manifest holds the
// bytes actually stored, so the folder reads back whole.
TEST_F(FolderChangesTest, FileThatGrowsAfterTheWalkIsRecordedAsRead) {
  // b.txt grows from 2 to 5000 bytes, so the total is 1 + 5000 = 5001; files[1] is sub/b.txt,
  // which sorts after a.txt.
  const std::string grown = Pattern(5000, 3);
  fs_.change = [this, &grown] { WriteFile(dir_.Join("tree/sub/b.txt"), grown); };
  const json::Value clip = ImportTree().value();
  EXPECT_EQ(integer(clip.Find("size")), 5001);
  EXPECT_EQ(integer(objects(clip.Find("files")).at(1).Find("size")), 5000);
  ASSERT_TRUE(Export(*vault_, Context::Background(), str(clip.Find("id")), dir_.Join("copy")).has_value());
  EXPECT_EQ(ReadFile(dir_.Join("copy/sub/b.txt")), grown);
}

// A 1-byte file plus a sparse file of exactly 1 GiB make 1 GiB + 1; a.txt's chunk is stored before
// the total is found too large.
TEST_F(FolderImportTest, SizeLimitBeforeReading) {
  ASSERT_TRUE(SecureDir(In("large")).has_value());
  WriteFile(In("large/a.txt"), "a");
  WriteFile(In("large/b.bin"), "");
  ASSERT_EQ(::truncate(In("large/b.bin").c_str(), 1073741824), 0);  // sparse
  EXPECT_EQ(ErrorText(Import(In("large"))), "folder exceeds 1 GiB");
  EXPECT_EQ(AssetCount(AssetsDir()), 1u);  // a.txt's chunk, left for cleanup
}

TEST_F(FolderImportTest, ChunkLimit) {
  // Empty asset files: hundreds of chunks then cost sealing time but no disk space.
  AssetWrites fs(AssetWrites::kDiscard);
  testing::TempDir dir;
  auto vault = testing::CreateVault(dir.path(), fs).vault;
  const std::string root = dir.Join("tree");
  ASSERT_TRUE(SecureDir(root).has_value());
  // One sparse file of 102 chunks first in byte order, then 199 one-byte
  // files: the 301st part ends the walk. (Three hundred parts never get as
  // far as a clip: their records alone pass the 60,000-byte manifest limit.)
  WriteFile(root + "/a.bin", "");
  ASSERT_EQ(::truncate((root + "/a.bin").c_str(), static_cast<off_t>(101 * 4 * kMiB + 1)), 0);
  for (int i = 0; i < 199; ++i) WriteFile(root + "/f" + std::to_string(1000 + i), "x");
  // Whichever limit ends the walk, the vault state must come out unchanged.
  const std::string before = Canonical(vault->Snapshot().value());
  EXPECT_EQ(ErrorText(ImportFolder(*vault, Context::Background(), root, std::nullopt)), "folder exceeds 300 chunks");
  EXPECT_EQ(Canonical(vault->Snapshot().value()), before);
}

// 200 files stay within the entry limit, so only the long names (100 'n' plus a number) and their
// part records can push the manifest over 60000 bytes.
TEST_F(FolderImportTest, ManifestLimit) {
  ASSERT_TRUE(SecureDir(In("long")).has_value());
  for (int i = 0; i < 200; ++i) WriteFile(In("long/" + std::string(100, 'n') + std::to_string(i)), "x");
  const std::string before = Canonical(v().Snapshot().value());
  EXPECT_EQ(ErrorText(Import(In("long"))), "folder manifest exceeds 60000 bytes");
  EXPECT_EQ(Canonical(v().Snapshot().value()), before);
}

}  // namespace
}  // namespace qb::core
