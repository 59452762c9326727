/*
 * Test helpers for vault tests: a file system that fails a chosen step on demand, whole-file reads
 * and writes, vault and device-pair setup with kPassphrase, record storage through mutate, and
 * readers that show the state as saved on disk, as re-encoded from memory, or as decoded outbox
 * operations. Every FailingFileSystem override first asks Armed whether its step should fail, and
 * otherwise passes the call to the base FileSystem unchanged. SavedStateText works from the file's
 * bytes, not the vault's memory, so it shows what the last save really wrote.
 */
#include "core/vault/testing/vault_fixture.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "base/encoding.h"
#include "base/json/reader.h"
#include "core/crypto/crypto.h"
#include "core/crypto/seal_contexts.h"
#include "core/model/outbox.h"
#include "core/model/testing/state_access.h"

namespace qb::core::testing {

Result<FileSystem::TempFile> FailingFileSystem::CreateTemp(const std::string& dir, std::string_view prefix,
                                                           std::string_view suffix) {
  // The "create" step covers CreateTemp, CreateNew, CreateTempAt and CreateTempDirAt, and each of
  // these calls spends the same `successes` count. With successes = 1, the first create passes and
  // the second fails. Because the count keeps going down, every later create fails as well.
  if (Armed("create")) return Fail("injected create failure");
  return FileSystem::CreateTemp(dir, prefix, suffix);
}

Status FailingFileSystem::Write(int fd, std::string_view data, const std::string& path) {
  if (Armed("write")) {
    // A short write before the failure, as a full disk would leave it.
    (void)FileSystem::Write(fd, data.substr(0, data.size() / 2), path);
    return Fail("injected write failure");
  }
  return FileSystem::Write(fd, data, path);
}

Status FailingFileSystem::Sync(int fd, const std::string& path) {
  if (Armed("sync")) return Fail("injected sync failure");
  return FileSystem::Sync(fd, path);
}

Status FailingFileSystem::Close(int fd, const std::string& path) {
  // The real close runs before the injected failure, so an armed close still releases the
  // descriptor. Its own result is dropped when the step is armed.
  Status closed = FileSystem::Close(fd, path);
  if (Armed("close")) return Fail("injected close failure");
  return closed;
}

Status FailingFileSystem::Rename(const std::string& from, const std::string& to) {
  if (Armed("rename")) return Fail("injected rename failure");
  return FileSystem::Rename(from, to);
}

Result<int> FailingFileSystem::CreateNew(const std::string& path) {
  if (Armed("create")) return Fail("injected create failure");
  return FileSystem::CreateNew(path);
}

Result<FileSystem::TempFile> FailingFileSystem::CreateTempAt(const Directory& dir, std::string_view prefix,
                                                             std::string_view suffix) {
  if (Armed("create")) return Fail("injected create failure");
  return FileSystem::CreateTempAt(dir, prefix, suffix);
}

Result<std::string> FailingFileSystem::CreateTempDirAt(const Directory& dir, std::string_view prefix,
                                                       std::string_view suffix) {
  if (Armed("create")) return Fail("injected create failure");
  return FileSystem::CreateTempDirAt(dir, prefix, suffix);
}

Status FailingFileSystem::MakeDirAt(const Directory& dir, std::string_view name) {
  if (Armed("mkdir")) return Fail("injected mkdir failure");
  return FileSystem::MakeDirAt(dir, name);
}

Status FailingFileSystem::RenameNoReplaceAt(const Directory& from_dir, std::string_view from,
                                            const Directory& to_dir, std::string_view to) {
  if (Armed("rename")) return Fail("injected rename failure");
  return FileSystem::RenameNoReplaceAt(from_dir, from, to_dir, to);
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // A missing or unreadable file yields an empty string rather than an error.
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void WriteFile(const std::string& path, std::string_view data) {
  // The file is truncated first, and write errors are not reported.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
}

CreatedVault CreateVault(const std::string& dir, FileSystem& fs) {
  // A failed Create is marked as a test failure, but the vault is still returned, with an empty
  // recovery text.
  CreatedVault created{Vault::NewVault(dir, fs), {}};
  auto recovery = created.vault->Create(kPassphrase);
  EXPECT_TRUE(recovery.has_value()) << recovery.error().text();
  created.recovery = recovery.value_or("");
  return created;
}

Status PutRecord(Vault& vault, const std::string& id, const std::string& text) {
  return vault.mutate([&](State& state) -> Status {
    json::Value record = json::Value::EmptyObject();
    record.Set("id", id);
    record.Set("text", text);
    return state.PutClip(id, record);
  });
}

Status PutClip(Vault& vault, const json::Value& clip) {
  // The key is taken from the clip's own "id" member, so the record is stored exactly as given.
  return vault.mutate([&](State& state) -> Status { return state.PutClip(clip.Find("id")->as_string(), clip); });
}

json::Value StoredRecord(const State& state, std::string_view id) {
  const auto stored = state.clips().find(id);
  if (stored == state.clips().end()) return json::Value();
  return stored->second.Record().value();
}

json::Object StoredRecords(const State& state) {
  json::Object records;
  for (const auto& [id, stored] : state.clips()) records.emplace(id, stored.Record().value());
  return records;
}

std::unique_ptr<DevicePair> MakeDevicePair() {
  auto pair = std::make_unique<DevicePair>();
  pair->first = CreateVault(pair->first_dir.path()).vault;
  // The access bundle is sealed with kPassphrase, and the second device installs it with the same
  // passphrase.
  auto access = pair->first->Access(kPassphrase);
  EXPECT_TRUE(access.has_value());
  pair->second = Vault::NewVault(pair->second_dir.path());
  const Status installed = pair->second->InstallAccess(access.value(), kPassphrase);
  EXPECT_TRUE(installed.has_value()) << installed.error().text();
  return pair;
}

Status ResetLibrary(Vault& vault) {
  return vault.mutate([](State& state) -> Status {
    // The fresh state keeps the current device id and key pair, so the device identity survives
    // while everything else is replaced. Going through mutate saves the empty library to disk as
    // well.
    StateAccess::ReplaceAll(state, NewState(state.device_id, state.device_public, state.device_secret));
    return {};
  });
}

Result<std::string> SavedStateText(const Vault& vault) {
  ASSIGN_OR_RETURN(const Secrets secrets, vault.Credentials());
  ASSIGN_OR_RETURN(const core::Envelope env, vault.Envelope());
  // The file is read directly from disk, bypassing the vault's in-memory state.
  ASSIGN_OR_RETURN(const json::Value disk, json::Parse(ReadFile(JoinPath(vault.dir(), kVaultFileName))));
  const json::Value* local_wrap = disk.Find("localKey");
  const json::Value* state = disk.Find("state");
  if (local_wrap == nullptr || state == nullptr) return Fail("vault file without its boxes");
  ASSIGN_OR_RETURN(const Box local_box, Box::FromJson(*local_wrap));
  ASSIGN_OR_RETURN(const Box state_box, Box::FromJson(*state));
  // The order is fixed: the vault key opens the local key's box, and only that local key opens the
  // state box, each under a context bound to the vault id.
  ASSIGN_OR_RETURN(SecretBytes local_raw, Open(local_box, secrets.key, LocalKeyContext(env.vault_id)));
  ASSIGN_OR_RETURN(const LocalKey local_key, LocalKey::FromBytes(std::move(local_raw)));
  ASSIGN_OR_RETURN(const SecretBytes plain, Open(state_box, local_key, LocalStateContext(env.vault_id)));
  return std::string(plain.begin(), plain.end());
}

std::string FullStateText(const Vault& vault) {
  // A copy encodes its settings and packets afresh; its records are encoded
  // again here from the values their texts read as.
  const State held = vault.Snapshot().value();
  State copy = held;
  // Putting each record back into the copy re-encodes it from its parsed value rather than reusing
  // its stored text.
  for (const auto& [id, stored] : held.clips()) EXPECT_TRUE(copy.PutClip(id, stored.Record().value()).has_value());
  std::string out;
  EXPECT_TRUE(copy.AppendJson(out).has_value());
  return out;
}

std::vector<Operation> OutboxOperations(const Vault& vault, const Vault& reader) {
  std::vector<Operation> out;
  // Pending takes and releases `vault`'s mutex before reader.Query takes its own, so `reader` may
  // be the same vault without locking its non-re-entrant mutex twice.
  const std::vector<Packet> packets = vault.Pending().value();
  // The reader's packet keys, taken under its mutex, open every packet.
  EXPECT_TRUE(reader
                  .Query([&](const State&, const VaultScope& scope) -> Status {
                    for (const Packet& packet : packets) out.push_back(decodeOperation(scope.keys, packet).value());
                    return {};
                  })
                  .has_value());
  return out;
}

}  // namespace qb::core::testing
