#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/files.h"
#include "base/testing/temp_dir.h"
#include "core/vault/vault.h"

namespace qb::core::testing {

inline constexpr char kPassphrase[] = "correct horse battery staple";

using qb::testing::TempDir;

// A file system whose named step fails once armed: "create", "write",
// "sync", "close", "rename", "mkdir". With `successes` set, the armed step
// first succeeds that many times (to fail, say, the second file of a folder).
class FailingFileSystem : public FileSystem {
 public:
  std::string fail_step;
  int successes = 0;
  Result<TempFile> CreateTemp(const std::string& dir, std::string_view prefix, std::string_view suffix) override;
  Status Write(int fd, std::string_view data, const std::string& path) override;
  Status Sync(int fd, const std::string& path) override;
  Status Close(int fd, const std::string& path) override;
  Status Rename(const std::string& from, const std::string& to) override;
  Result<int> CreateNew(const std::string& path) override;
  Result<TempFile> CreateTempAt(const Directory& dir, std::string_view prefix, std::string_view suffix) override;
  Result<std::string> CreateTempDirAt(const Directory& dir, std::string_view prefix,
                                      std::string_view suffix) override;
  Status MakeDirAt(const Directory& dir, std::string_view name) override;
  Status RenameNoReplaceAt(const Directory& from_dir, std::string_view from, const Directory& to_dir,
                           std::string_view to) override;

 private:
  bool Armed(std::string_view step) {
    if (fail_step != step) return false;
    return successes-- <= 0;
  }
};

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, std::string_view data);

// Creates a vault with kPassphrase in dir (unlocked) and returns it with
// its recovery secret.
struct CreatedVault {
  std::unique_ptr<Vault> vault;
  std::string recovery;
};
CreatedVault CreateVault(const std::string& dir, FileSystem& fs = RealFileSystem());

// Adds a small text record to the state through mutate.
Status PutRecord(Vault& vault, const std::string& id, const std::string& text);

// Stores a record as it is (no packet), under its "id", through mutate.
Status PutClip(Vault& vault, const json::Value& clip);

// The record stored under `id`, read from its text (null when there is none).
json::Value StoredRecord(const State& state, std::string_view id);
// Every stored record, read from its text, by id.
json::Object StoredRecords(const State& state);

// Two devices of one vault: `first` made by CreateVault, `second` installed
// from its access bundle. Costs three password derivations, so suites share
// one pair and call ResetLibrary between tests.
struct DevicePair {
  TempDir first_dir;
  TempDir second_dir;
  std::unique_ptr<Vault> first;
  std::unique_ptr<Vault> second;
};
std::unique_ptr<DevicePair> MakeDevicePair();

// Empties the library of an unlocked vault: clips, outbox, groups, activity,
// settings and the counters; the device identity stays.
Status ResetLibrary(Vault& vault);

// The state as the vault file holds it: the state box opened with the
// vault's own keys, its plaintext (canonical JSON) as a text.
Result<std::string> SavedStateText(const Vault& vault);

// The state in memory written in full: every record, setting and packet
// encoded afresh.
std::string FullStateText(const Vault& vault);

// The operations of a vault's outbox, oldest first, decoded by `reader`
// (another device of the same vault, or the vault itself).
std::vector<Operation> OutboxOperations(const Vault& vault, const Vault& reader);

}  // namespace qb::core::testing
