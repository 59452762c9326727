// Crash safety of the vault file: a process killed while saving, and power
// lost at each I/O step of a save.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <random>
#include <vector>

#include "base/json/decode.h"
#include "core/attachments/attachments.h"
#include "core/clips/clips.h"
#include "core/export/export.h"
#include "core/vault/testing/vault_fixture.h"
#include "core/vault/vault.h"

namespace qb::core {
namespace {

using testing::CreateVault;
using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

int64_t Counter(const Vault& vault) {
  const State state = vault.Snapshot().value();
  auto it = state.config_map().find("counter");
  return it == state.config_map().end() ? 0 : json::ParseInt64(it->second.as_number().text).value();
}

Status SetCounter(Vault& vault, int64_t value) {
  return vault.mutate([value](State& state) -> Status {
    state.SetConfig("counter", json::Value(value));
    // Some bulk, so that a save takes long enough to be interrupted.
    state.SetConfig("padding", json::Value(std::string(64 * 1024, 'p')));
    return {};
  });
}

TEST(VaultCrashTest, KilledWriterLeavesOldOrNewCompleteState) {
  TempDir dir;
  auto [vault, recovery] = CreateVault(dir.path());
  std::mt19937 random(12345);
  int64_t last = 0;
  for (int kill = 0; kill < 200; ++kill) {
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(ready[0]);
      char byte = 1;
      (void)!::write(ready[1], &byte, 1);
      for (int64_t value = last + 1;; ++value) {
        if (!SetCounter(*vault, value)) ::_exit(3);
      }
    }
    ::close(ready[1]);
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ::close(ready[0]);
    ::usleep(std::uniform_int_distribution<unsigned>(0, 20000)(random));
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer stopped on its own at kill " << kill;

    vault->Lock();
    ASSERT_TRUE(vault->Unlock(recovery, true).has_value()) << "unreadable vault after kill " << kill;
    const int64_t now = Counter(*vault);
    EXPECT_GE(now, last) << "kill " << kill;
    last = now;
  }
  // Stray temporary files of killed writers never trip a later save.
  ASSERT_TRUE(SetCounter(*vault, last + 1).has_value());
  EXPECT_EQ(Counter(*vault), last + 1);
}

// Thrown by the file system to stop a save at a chosen step, as a power
// cut would: no cleanup of the saving code runs.
struct PowerCut {};

// Tracks what has reached stable storage and, after the cut, throws away
// what had not: unflushed file contents, renames whose directory was not
// flushed and new files whose directory was not flushed.
class PowerLossFileSystem : public FileSystem {
 public:
  std::string cut_after;  // "write", "sync", "rename", "syncdir"
  std::string cut_dir;    // when set, "syncdir" cuts only after flushing this directory

  Result<int> CreateNew(const std::string& path) override {
    ASSIGN_OR_RETURN(int fd, FileSystem::CreateNew(path));
    std::lock_guard<std::mutex> lock(mu_);
    created_.push_back(path);
    return fd;
  }
  Status Write(int fd, std::string_view data, const std::string& path) override {
    RETURN_IF_ERROR(FileSystem::Write(fd, data, path));
    unflushed_file_ = path;
    Cut("write");
    return {};
  }
  Status Sync(int fd, const std::string& path) override {
    RETURN_IF_ERROR(FileSystem::Sync(fd, path));
    unflushed_file_.clear();
    Cut("sync");
    return {};
  }
  Status Rename(const std::string& from, const std::string& to) override {
    renamed_from_ = from;
    renamed_to_ = to;
    replaced_content_ = ReadFile(to);
    RETURN_IF_ERROR(FileSystem::Rename(from, to));
    Cut("rename");
    return {};
  }
  Status SyncDir(const std::string& dir) override {
    RETURN_IF_ERROR(FileSystem::SyncDir(dir));
    renamed_to_.clear();
    {
      std::lock_guard<std::mutex> lock(mu_);
      std::erase_if(created_, [&dir](const std::string& path) { return DirName(path) == dir; });
    }
    if (cut_dir.empty() || cut_dir == dir) Cut("syncdir");
    return {};
  }

  // Brings the disk to what survives the cut.
  void LoseUnflushed() {
    for (const std::string& path : created_) std::filesystem::remove(path);
    if (!unflushed_file_.empty()) WriteFile(unflushed_file_, "");
    if (!renamed_to_.empty()) {
      WriteFile(renamed_from_, ReadFile(renamed_to_));
      WriteFile(renamed_to_, replaced_content_);
    }
  }

 private:
  void Cut(std::string_view step) {
    if (cut_after == step) throw PowerCut{};
  }
  std::string unflushed_file_;
  std::string renamed_from_, renamed_to_, replaced_content_;
  std::mutex mu_;  // asset files are created on a second thread
  std::vector<std::string> created_;  // guarded by mu_; new files not yet named on disk
};

TEST(VaultCrashTest, PowerLossAtEachStepOfSaveKeepsAReadableVault) {
  for (const char* step : {"write", "sync", "rename", "syncdir"}) {
    TempDir dir;
    PowerLossFileSystem disk;
    auto [vault, recovery] = CreateVault(dir.path(), disk);
    ASSERT_TRUE(SetCounter(*vault, 1).has_value());
    disk.cut_after = step;
    EXPECT_THROW((void)SetCounter(*vault, 2), PowerCut) << step;
    disk.LoseUnflushed();

    auto reopened = Vault::NewVault(dir.path());
    ASSERT_TRUE(reopened->Unlock(recovery, true).has_value()) << step;
    const int64_t counter = Counter(*reopened);
    EXPECT_TRUE(counter == 1 || counter == 2) << step << ": " << counter;
    if (std::string(step) == "syncdir") {
      EXPECT_EQ(counter, 2);
    }
    ASSERT_TRUE(SetCounter(*reopened, 3).has_value()) << step;
  }
}

// An import that the vault file reports survives power lost right after:
// the asset files it refers to were named on disk first.
TEST(VaultCrashTest, PowerLossAfterAnImportKeepsItsAssetFiles) {
  TempDir dir;
  PowerLossFileSystem disk;
  auto [vault, recovery] = CreateVault(dir.path(), disk);
  disk.cut_after = "syncdir";
  disk.cut_dir = dir.path();
  const std::string content(100, 'c');
  try {
    (void)ImportBytes(*vault, content, "note.txt", std::nullopt);
  } catch (const PowerCut&) {
  }
  disk.LoseUnflushed();

  auto reopened = Vault::NewVault(dir.path());
  ASSERT_TRUE(reopened->Unlock(recovery, true).has_value());
  const auto clips = List(*reopened, "", "", "", false).value();
  ASSERT_EQ(clips.size(), 1u);
  const auto preview = ReadPreview(*reopened, clips[0].Find("id")->as_string());
  ASSERT_TRUE(preview.has_value()) << preview.error().text();
  EXPECT_EQ(std::string(preview->begin(), preview->end()), content);
}

}  // namespace
}  // namespace qb::core
