/*
 * Drives reading and export through a shared vault: tests import clips, damage a stored record or
 * its asset file with PutClip or direct writes, then check the exact error text from ReadPreview,
 * ReadAttachmentRange, Export and ClearUnused. The fixture empties the out folder before each
 * test, so an empty listing afterwards shows that an export left neither a target nor a staged
 * entry. Tests that need a particular file system build their own vault over one that records
 * folder flushes, swaps folders for links mid-export, or fails a chosen step. The range window
 * writer is also tested on its own.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>

#include "base/json/loose.h"
#include "base/json/reader.h"
#include "base/sha256.h"
#include "core/attachments/attachments.h"
#include "core/clips/clips.h"
#include "core/crypto/crypto.h"
#include "core/export/export.h"
#include "core/export/write_clip.h"
#include "core/operations/operations.h"
#include "core/operations/testing/single_operations.h"
#include "core/vault/testing/shared_vault.h"

namespace qb::core {
namespace {

using testing::Acknowledge;
using testing::ErrorText;
using testing::Pattern;
using testing::PutClip;
using testing::ReadFile;
using testing::WriteFile;

// Bytes in a MiB; sizes such as 4 * kMiB + 100 put content just past the 4 MiB chunk boundary the
// range cases cross.
constexpr size_t kMiB = 1048576;

// Uses lstat, so a link reports its own mode; the 07777 mask keeps the permission bits and the
// setuid, setgid and sticky bits.
int Mode(const std::string& path) { return static_cast<int>(LinkStat(path)->st_mode & 07777); }
std::string Id(const json::Value& clip) { return str(clip.Find("id")); }
// A folder that cannot be listed reads as empty, so a missing out folder also passes the "nothing
// left" checks.
std::vector<std::string> Names(const std::string& dir) { return ListDir(dir).value_or(std::vector<std::string>{}); }

class ExportTest : public testing::SharedVaultTest {
 protected:
  // The out folder lives under the shared scratch area, so it is removed and recreated here;
  // otherwise one test's exports would show up in the next test's listings.
  void SetUp() override {
    SharedVaultTest::SetUp();
    RemoveTree(Out(""));
    ASSERT_TRUE(SecureDir(Out("")).has_value());
  }
  // Out("") is the out folder itself; any other name is an entry inside it.
  static std::string Out(std::string_view name) { return JoinPath(Scratch("out"), name); }
  static json::Value Import(std::string_view data, std::string_view name = "a.bin") {
    return ImportBytes(v(), data, name, std::nullopt).value();
  }
  // The asset file behind the clip's part-th part, resolved through the vault, so tests can damage
  // it directly.
  static std::string AssetOf(const json::Value& clip, size_t part = 0) {
    return AssetPath(v(), str(objects(clip.Find("parts")).at(part).Find("id"))).value();
  }
  static Status Export(std::string_view id, const std::string& target) {
    return core::Export(v(), Context::Background(), id, target);
  }
  // A folder clip of a small tree: an empty sub-folder and three files.
  static json::Value ImportTree() {
    // The tree is removed first so that files from an earlier test cannot end up in the imported
    // folder.
    const std::string root = Scratch("tree");
    RemoveTree(root);
    EXPECT_TRUE(SecureDir(root + "/docs/empty").has_value());
    WriteFile(root + "/docs/a.txt", "alpha");
    // Larger than 4 MiB, so its content crosses the chunk boundary.
    WriteFile(root + "/big.bin", Pattern(4 * kMiB + 7));
    WriteFile(root + "/zero", "");
    return ImportFolder(v(), Context::Background(), root, std::nullopt).value();
  }
};

// Each damage to a stored clip or its asset file, and what reading it says.
TEST_F(ExportTest, DamagedAttachmentsAreNeverDelivered) {
  const struct {
    const char* what;
    std::function<void(json::Value& clip, const std::string& asset)> damage;
    std::string error;
  } cases[] = {
      {"one byte changed",
       [](json::Value&, const std::string& asset) {
         std::string bytes = ReadFile(asset);
         // Flipping one bit keeps the length but changes the SHA-256, so the check before
         // decryption fails.
         bytes[30] ^= 1;
         WriteFile(asset, bytes);
       },
       "attachment integrity check failed"},
      {"truncated file",
       [](json::Value&, const std::string& asset) { WriteFile(asset, ReadFile(asset).substr(0, 45)); },
       "attachment integrity check failed"},
      {"shorter than a frame, record to match",
       [](json::Value& clip, const std::string& asset) {
         // The recorded size and digest are rewritten to fit the 39 bytes, so only the
         // frame-overhead minimum can reject it.
         const std::string bytes = ReadFile(asset).substr(0, 39);
         WriteFile(asset, bytes);
         json::Value& part = clip.Find("parts")->as_array()[0];
         part.Set("size", 39);
         part.Set("digest", Sha256Hex(bytes));
       },
       "attachment integrity check failed"},
      {"swapped with another clip's file",
       [](json::Value&, const std::string& asset) {
         // The other clip has the same length (50) but a different digest.
         const json::Value other = Import(Pattern(50, 9));
         WriteFile(asset, ReadFile(AssetOf(other)));
       },
       "attachment integrity check failed"},
      {"context altered",
       [](json::Value& clip, const std::string&) {
         // The file still matches its length and digest, so it reaches decryption, and
         // authentication fails under the altered context.
         json::Value& part = clip.Find("parts")->as_array()[0];
         part.Set("context", str(part.Find("context")) + "1");
       },
       "message authentication failed"},
      {"file key replaced", [](json::Value& clip, const std::string&) { clip.Set("fileKey", FileKey::Random().value().ExportBase64()); },
       "message authentication failed"},
      {"plain length one less",
       [](json::Value& clip, const std::string&) { clip.Find("parts")->as_array()[0].Set("plainLength", 49); },
       "incomplete attachment chunk"},
      {"size one less", [](json::Value& clip, const std::string&) { clip.Set("size", 49); },
       "attachment size mismatch"},
      {"size one more", [](json::Value& clip, const std::string&) { clip.Set("size", 51); },
       "attachment incomplete"},
      {"asset file missing", [](json::Value&, const std::string& asset) { ::unlink(asset.c_str()); },
       "lstat " + std::string("<asset>")},
  };
  // Each case starts from a fresh 50-byte import, so damage never carries over to the next case.
  for (const auto& c : cases) {
    json::Value clip = Import(Pattern(50));
    const std::string asset = AssetOf(clip);
    c.damage(clip, asset);
    ASSERT_TRUE(PutClip(v(), clip).has_value());
    const auto preview = ReadPreview(v(), Id(clip));
    ASSERT_FALSE(preview.has_value()) << c.what;
    // The "<asset>" text only selects this branch: a missing file fails with ENOENT instead of a
    // fixed text.
    if (c.error.starts_with("lstat")) {
      EXPECT_EQ(preview.error().system_errno(), ENOENT) << c.what;
    } else {
      EXPECT_EQ(preview.error().text(), c.error) << c.what;
    }
    // Export reads through the same checks, so it must report the same text and leave nothing in
    // the out folder.
    EXPECT_EQ(ErrorText(Export(Id(clip), Out("x"))), preview.error().text()) << c.what;
    EXPECT_TRUE(Names(Out("")).empty()) << c.what;
  }
}

TEST_F(ExportTest, TextClips) {
  const json::Value text = AddText(v(), "plain words", "", std::nullopt).value();
  ASSERT_TRUE(Export(Id(text), Out("words.txt")).has_value());
  EXPECT_EQ(ReadFile(Out("words.txt")), "plain words");
  // Exported files are created owner read/write only.
  EXPECT_EQ(Mode(Out("words.txt")), 0600);
  json::Value broken = text;
  broken.Erase("text");
  ASSERT_TRUE(PutClip(v(), broken).has_value());
  // A text clip without its "text" field fails instead of producing empty content.
  EXPECT_EQ(ErrorText(ReadPreview(v(), Id(text))), "text clip has no text content");
}

TEST_F(ExportTest, RangesAndPreviews) {
  const std::string data = Pattern(4 * kMiB + 100);
  const json::Value clip = Import(data);
  const int64_t size = static_cast<int64_t>(data.size());
  const struct {
    int64_t offset;
    int64_t length;
    std::string expected;  // "!" for the range error
  } cases[] = {
      {0, 5, data.substr(0, 5)},
      {4 * 1048576 - 10, 20, data.substr(4 * kMiB - 10, 20)},  // across the chunk boundary
      {size - 3, 262144, data.substr(data.size() - 3)},
      {size, 1, ""},
      {size + 1, 1, "!"},
      {-1, 1, "!"},
      {0, 0, "!"},
      {0, 262145, "!"},
  };
  // Traces: (size - 3, 256 KiB) returns only the last 3 bytes, because the window stops at the
  // content's end; (size, 1) is allowed, since offset may equal total, and returns nothing; (size
  // + 1), a negative offset, a zero length and 262145 bytes are all rejected with one text.
  for (const auto& c : cases) {
    const auto range = ReadAttachmentRange(v(), Id(clip), c.offset, c.length);
    if (c.expected == "!") {
      EXPECT_EQ(ErrorText(range), "invalid_attachment_range_or_size") << c.offset << "+" << c.length;
      continue;
    }
    ASSERT_TRUE(range.has_value()) << ErrorText(range);
    EXPECT_EQ(std::string(range->data.begin(), range->data.end()), c.expected) << c.offset;
    EXPECT_EQ(range->total, size);
  }
  EXPECT_EQ(ErrorText(ReadAttachmentRange(v(), "missing", 0, 1)), "clip not found");
  // Exactly 25 MiB still previews, because only sizes above the limit are refused.
  EXPECT_EQ(ReadPreview(v(), Id(Import(std::string(26214400, 'p'))))->size(), 26214400u);
  EXPECT_EQ(ErrorText(ReadPreview(v(), Id(ImportTree()))), "preview exceeds 25 MiB or is a folder");
}

TEST(RangeWriterTest, KeepsOnlyTheWindow) {
  // Window [3, 7). Trace: the first write covers 0..2 and lies before the window; the second
  // covers 2..5 and keeps "de"; the third covers 5..10 and keeps "fg"; position ends at 10 because
  // every byte is counted.
  rangeWriter w{3, 4, 0, {}};
  const std::string text = "abcdefghij";
  const auto bytes = [&](size_t from, size_t n) {
    return std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()) + from, n);
  };
  EXPECT_EQ(w.Write(bytes(0, 2)), 2u);
  EXPECT_EQ(w.Write(bytes(2, 3)), 3u);
  EXPECT_EQ(w.Write(bytes(5, 5)), 5u);
  EXPECT_EQ(std::string(w.data.begin(), w.data.end()), "defg");
  EXPECT_EQ(w.position, 10);
}

TEST_F(ExportTest, FileAndFolderRoundTrip) {
  const std::string data = Pattern(5 * kMiB);
  const json::Value file = Import(data, "photo.png");
  ASSERT_TRUE(Export(Id(file), Out("photo.png")).has_value());
  EXPECT_EQ(ReadFile(Out("photo.png")), data);

  const json::Value folder = ImportTree();
  ASSERT_TRUE(Export(Id(folder), Out("copy")).has_value());
  EXPECT_EQ(ReadFile(Out("copy/docs/a.txt")), "alpha");
  EXPECT_EQ(ReadFile(Out("copy/big.bin")), Pattern(4 * kMiB + 7));
  EXPECT_EQ(ReadFile(Out("copy/zero")), "");
  // The empty sub-folder is recreated even though no file lies in it.
  EXPECT_EQ(Names(Out("copy/docs/empty")), std::vector<std::string>{});
  for (const char* dir : {"copy", "copy/docs", "copy/docs/empty"}) EXPECT_EQ(Mode(Out(dir)), 0700) << dir;
  for (const char* f : {"copy/docs/a.txt", "copy/big.bin", "copy/zero"}) EXPECT_EQ(Mode(Out(f)), 0600) << f;
  // Only the two targets remain, so no staged entry was left behind.
  EXPECT_EQ(Names(Out("")), (std::vector<std::string>{"copy", "photo.png"}));
}

// Each target is tried with a file clip and with a folder clip; both paths must refuse the same
// way.
TEST_F(ExportTest, NeverReplacesOrFollowsLinks) {
  const json::Value clip = Import("content");
  WriteFile(Out("file"), "mine");
  ASSERT_TRUE(SecureDir(Out("folder")).has_value());
  ASSERT_EQ(::symlink(Out("nowhere").c_str(), Out("dangling").c_str()), 0);
  ASSERT_EQ(::symlink(Out("folder").c_str(), Out("linked").c_str()), 0);
  const struct {
    std::string target;
    std::string error;
  } cases[] = {
      {Out("file"), "target already exists"},
      {Out("folder"), "target already exists"},
      {Out("dangling"), "symlink path rejected"},
      {Out("linked/new"), "symlink path rejected"},
  };
  const json::Value folder = ImportTree();
  for (const auto& c : cases) {
    // A link among the target's folders is refused before anything is created.
    EXPECT_EQ(ErrorText(Export(Id(clip), c.target)), c.error) << c.target;
    EXPECT_EQ(ErrorText(Export(Id(folder), c.target)), c.error) << c.target;
  }
  EXPECT_EQ(ReadFile(Out("file")), "mine");
  EXPECT_EQ(Names(Out("")), (std::vector<std::string>{"dangling", "file", "folder", "linked"}));
  EXPECT_EQ(ErrorText(Export("missing", Out("new"))), "clip not found");
}

// The damaged copy is stored under the same id, so exporting Id(folder) reads the damaged
// manifest; the empty out folder shows the stage was removed after the failure.
TEST_F(ExportTest, DamagedManifestsLeaveNothing) {
  const json::Value folder = ImportTree();
  const struct {
    const char* what;
    std::function<void(json::Value&)> damage;
    std::string error;
  } cases[] = {
      {"second start beyond the parts",
       [](json::Value& c) { c.Find("files")->as_array()[1].Set("start", 3); }, "invalid folder chunk range"},
      {"negative count", [](json::Value& c) { c.Find("files")->as_array()[0].Set("count", -1); },
       "invalid folder chunk range"},
      {"file path escapes", [](json::Value& c) { c.Find("files")->as_array()[2].Set("path", "../evil"); },
       "unsafe relative path"},
      {"rooted folder", [](json::Value& c) { c.Find("directories")->as_array()[0] = "/tmp"; },
       "unsafe relative path"},
      {"repeated path", [](json::Value& c) { c.Find("files")->as_array()[1].Set("path", "big.bin"); },
       "target already exists"},
  };
  for (const auto& c : cases) {
    json::Value damaged = folder;
    c.damage(damaged);
    ASSERT_TRUE(PutClip(v(), damaged).has_value());
    EXPECT_EQ(ErrorText(Export(Id(folder), Out("copy"))), c.error) << c.what;
    EXPECT_TRUE(Names(Out("")).empty()) << c.what;
  }
}

// Imports a tree of folders only holding folders (docs, docs/empty) and
// one file (docs/deep/x.txt) into `vault`; the clip's id.
std::string ImportDocsTree(Vault& vault, const testing::TempDir& dir) {
  const std::string root = dir.Join("tree");
  EXPECT_TRUE(SecureDir(root + "/docs/empty").has_value());
  EXPECT_TRUE(SecureDir(root + "/docs/deep").has_value());
  WriteFile(root + "/docs/deep/x.txt", "x");
  return Id(ImportFolder(vault, Context::Background(), root, std::nullopt).value());
}

// A file system that notes every folder flushed.
class FlushRecordingFileSystem : public FileSystem {
 public:
  std::vector<std::string> flushed;
  // Records the path, then flushes for real, so the export proceeds unchanged.
  Status SyncDirAt(const Directory& dir) override {
    flushed.push_back(dir.path());
    return FileSystem::SyncDirAt(dir);
  }
};

// Before the stage of a folder export is renamed into place, each of its
// folders has been flushed, those holding only folders too.
TEST_F(ExportTest, FolderExportFlushesEveryStagedFolder) {
  FlushRecordingFileSystem fs;
  testing::TempDir dir;
  auto vault = testing::CreateVault(dir.path(), fs).vault;
  const std::string id = ImportDocsTree(*vault, dir);
  // Flushes made during the import are dropped, so only the export's own flushes are counted.
  fs.flushed.clear();
  ASSERT_TRUE(core::Export(*vault, Context::Background(), id, dir.Join("copy")).has_value());
  auto flushed = [&fs](std::string_view suffix) {
    return std::any_of(fs.flushed.begin(), fs.flushed.end(), [suffix](const std::string& d) {
      // Only folders under the ".partial" stage count, not the target's parent folder.
      return d.ends_with(suffix) && d.find(".partial") != std::string::npos;
    });
  };
  for (const char* folder : {".partial", ".partial/docs", ".partial/docs/empty", ".partial/docs/deep"}) {
    EXPECT_TRUE(flushed(folder)) << folder;
  }
}

// Moves a folder aside and puts a link to `outside` in its place right
// after the export made the stage (the target's folder is swapped) or made
// a folder inside it (that folder is swapped), as another process could.
class SwappingFileSystem : public FileSystem {
 public:
  enum Swap { kNone, kTargetFolder, kStagedFolder };
  Swap swap = kNone;
  std::string outside;
  Result<std::string> CreateTempDirAt(const Directory& dir, std::string_view prefix,
                                      std::string_view suffix) override {
    auto made = FileSystem::CreateTempDirAt(dir, prefix, suffix);
    // The swap setting is reset on first use, so each export swaps at most one folder.
    if (made && swap == kTargetFolder) {
      swap = kNone;
      Replace(dir.path());
    }
    return made;
  }
  Status MakeDirAt(const Directory& dir, std::string_view name) override {
    Status made = FileSystem::MakeDirAt(dir, name);
    if (made && swap == kStagedFolder && name == "docs") {
      swap = kNone;
      Replace(dir.PathOf(name));
    }
    return made;
  }

 private:
  // ASSERT in a void helper returns from Replace only; gtest still records the failure.
  void Replace(const std::string& path) {
    ASSERT_EQ(::rename(path.c_str(), (path + ".moved").c_str()), 0);
    ASSERT_EQ(::symlink(outside.c_str(), path.c_str()), 0);
  }
};

// Whatever folder of the way is swapped for a link during the export,
// nothing is written through it.
TEST_F(ExportTest, FoldersSwappedForLinksAreNeverWrittenThrough) {
  SwappingFileSystem fs;
  testing::TempDir dir;
  auto vault = testing::CreateVault(dir.path(), fs).vault;
  const std::string id = ImportDocsTree(*vault, dir);
  fs.outside = dir.Join("outside");
  ASSERT_TRUE(SecureDir(fs.outside).has_value());

  // The stage's folder stays the one opened: the export lands there.
  ASSERT_TRUE(SecureDir(dir.Join("out/sub")).has_value());
  fs.swap = SwappingFileSystem::kTargetFolder;
  // After the stage is made, out/sub is moved to sub.moved and replaced by a link; because the
  // export works through the folder handle it opened, the result lands in sub.moved.
  ASSERT_TRUE(core::Export(*vault, Context::Background(), id, dir.Join("out/sub/copy")).has_value());
  EXPECT_EQ(ReadFile(dir.Join("out/sub.moved/copy/docs/deep/x.txt")), "x");
  // Only the target remains in the moved folder, so the stage was renamed away.
  EXPECT_EQ(Names(dir.Join("out/sub.moved")), std::vector<std::string>{"copy"});

  // A staged folder turned link: the next step into it is refused.
  ASSERT_TRUE(SecureDir(dir.Join("out2")).has_value());
  fs.swap = SwappingFileSystem::kStagedFolder;
  // The staged docs folder becomes a link right after it is made; stepping into it is refused, and
  // the stage is cleaned up (out2 stays empty).
  EXPECT_EQ(ErrorText(core::Export(*vault, Context::Background(), id, dir.Join("out2/copy"))), "symlink path rejected");
  EXPECT_TRUE(Names(dir.Join("out2")).empty());

  // Neither swap let anything be written where the links point.
  EXPECT_TRUE(Names(fs.outside).empty());
}

TEST_F(ExportTest, FailuresLeaveNoTargetAndNoPartial) {
  testing::FailingFileSystem fs;
  testing::TempDir dir;
  auto vault = testing::CreateVault(dir.path(), fs).vault;
  // 5 MiB spans two chunks, which gives the later-step cases a second chunk to fail on.
  const std::string file_id = Id(ImportBytes(*vault, Pattern(5 * kMiB), "f.bin", std::nullopt).value());
  const std::string root = dir.Join("tree");
  ASSERT_TRUE(SecureDir(root + "/sub").has_value());
  WriteFile(root + "/a", "first");
  WriteFile(root + "/sub/b", "second");
  const std::string folder_id = Id(ImportFolder(*vault, Context::Background(), root, std::nullopt).value());
  const std::string out = dir.Join("out");
  ASSERT_TRUE(SecureDir(out).has_value());
  // The later steps fail in the second member of the folder (or the second
  // chunk of the file).
  const struct {
    const char* step;
    int successes;
    bool folder_only;
  } cases[] = {{"create", 0, false}, {"write", 0, false}, {"sync", 0, false}, {"close", 0, false},
               {"rename", 0, false}, {"mkdir", 0, true},  {"write", 1, false}, {"sync", 1, true},
               {"create", 2, true}};
  // Each failing step is tried on the file clip and, unless marked folder-only, on the folder
  // clip; an empty out folder afterwards shows no target and no partial stage.
  for (const auto& c : cases) {
    for (const std::string& id : {file_id, folder_id}) {
      if (c.folder_only && id == file_id) continue;
      fs.fail_step = c.step;
      fs.successes = c.successes;
      EXPECT_FALSE(core::Export(*vault, Context::Background(), id, JoinPath(out, "target")).has_value())
          << c.step << " " << c.successes;
      // The failure is cleared before the next export, so later cases and the final export run on
      // a working file system.
      fs.fail_step.clear();
      EXPECT_TRUE(Names(out).empty()) << c.step << " " << c.successes;
    }
  }
  const Context cancelled = Context::Background().WithCancel();
  cancelled.Cancel();
  // A context cancelled beforehand stops the export with its own text and leaves nothing.
  EXPECT_EQ(ErrorText(core::Export(*vault, cancelled, file_id, JoinPath(out, "target"))), "context canceled");
  EXPECT_TRUE(Names(out).empty());
  // After all those failures the same target name is still free, and a normal export succeeds.
  ASSERT_TRUE(core::Export(*vault, Context::Background(), folder_id, JoinPath(out, "target")).has_value());
  EXPECT_EQ(ReadFile(JoinPath(out, "target/sub/b")), "second");
}

TEST_F(ExportTest, ClearUnusedKeepsWhatIsReferenced) {
  // Zero, not an error, when the assets folder does not exist yet.
  EXPECT_EQ(ClearUnused(v()).value(), 0);  // no assets folder yet
  const json::Value live = Import("live");
  const json::Value queued = Import("queued");
  const json::Value sent = Import("sent");
  // Records replaced behind the operation log's back: the first packet
  // still names `queued`'s asset; `sent`'s packet is acknowledged.
  json::Value tombstone = json::Value::EmptyObject();
  tombstone.Set("deleted", true);
  for (const json::Value* clip : {&queued, &sent}) {
    tombstone.Set("id", Id(*clip));
    ASSERT_TRUE(PutClip(v(), tombstone).has_value());
  }
  // The tombstones were written with PutClip, which queued no packets, so the three pending
  // packets are the three imports.
  const std::vector<Packet> packets = v().Pending().value();
  ASSERT_EQ(packets.size(), 3u);
  // Acknowledging sent's packet leaves its asset with no referrer; queued's asset stays referenced
  // by its pending packet.
  ASSERT_TRUE(Acknowledge(v(), packets[2].id).has_value());
  WriteFile(JoinPath(AssetsDir(), "notes.txt"), "x");
  ASSERT_TRUE(SecureDir(JoinPath(AssetsDir(), "folder.bin")).has_value());
  // Only sent's asset is deleted; the stray file notes.txt and the folder folder.bin are left
  // alone.
  EXPECT_EQ(ClearUnused(v()).value(), 1);
  EXPECT_FALSE(EntryExists(AssetOf(sent)));
  EXPECT_TRUE(EntryExists(AssetOf(live)));
  EXPECT_TRUE(EntryExists(AssetOf(queued)));
  // Four entries remain: the live and queued assets, notes.txt and folder.bin.
  EXPECT_EQ(Names(AssetsDir()).size(), 4u);
}

// Every reading and export entry point, and ImportBytes and AssetPath too, reports the lock
// instead of touching files.
TEST_F(ExportTest, LockedVault) {
  testing::TempDir dir;
  auto vault = testing::CreateVault(dir.path()).vault;
  vault->Lock();
  EXPECT_EQ(ErrorText(ReadPreview(*vault, "a")), "vault is locked");
  EXPECT_EQ(ErrorText(ReadAttachmentRange(*vault, "a", 0, 1)), "vault is locked");
  EXPECT_EQ(ErrorText(core::Export(*vault, Context::Background(), "a", dir.Join("x"))), "vault is locked");
  EXPECT_EQ(ErrorText(ClearUnused(*vault)), "vault is locked");
  EXPECT_EQ(ErrorText(ImportBytes(*vault, "x", "a", std::nullopt)), "vault is locked");
  EXPECT_EQ(ErrorText(AssetPath(*vault, "a")), "vault is locked");
}

}  // namespace
}  // namespace qb::core
