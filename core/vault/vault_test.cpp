/*
 * Tests the local vault end to end through a temporary directory: creating it, locking and
 * unlocking it, saving and merging settings, and refusing files that are links, directories or too
 * large. Each test builds a vault with the fixture's CreateVault and reads it back through
 * Snapshot, Read or the raw vault.json text. Canonical text of the unlocked state is compared
 * before and after each round trip or failed change. The fixture's failing file system and the
 * test random source let errors be forced at each step of a save.
 */
#include "core/vault/vault.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "base/json/canonical_text.h"
#include "base/json/reader.h"
#include "base/json/writer.h"
#include "base/random.h"
#include "core/vault/testing/vault_fixture.h"

namespace qb::core {
namespace {

using testing::CreateVault;
using testing::kPassphrase;
using testing::PutRecord;
using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;
namespace fs = std::filesystem;

// Serializes the state with AppendJson and records a test failure if that fails, so the
// comparisons below work on plain strings.
std::string Canonical(const State& state) {
  std::string out;
  EXPECT_TRUE(state.AppendJson(out).has_value());
  return out;
}

// Counts every entry in the directory; a save that leaves a temporary file behind raises the count
// above one.
size_t EntryCount(const std::string& dir) {
  return static_cast<size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

TEST(VaultTest, CreateUnlockAndLockLifecycle) {
  TempDir dir;
  auto [vault, recovery] = CreateVault(dir.path());
  EXPECT_TRUE(vault->Exists());
  EXPECT_TRUE(vault->Unlocked());
  // Only the owner may read and write the vault file; all group and other bits must be clear.
  EXPECT_EQ(fs::status(dir.Join("vault.json")).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  // The credentials kept in memory hold no root secret, both right after creation and after a
  // later unlock.
  EXPECT_TRUE(vault->Credentials()->root_secret.empty());
  EXPECT_FALSE(vault->Envelope()->recovery.cipher.empty());
  ASSERT_TRUE(PutRecord(*vault, "a", "hello").has_value());
  const std::string before = Canonical(vault->Snapshot().value());
  json::Value seen;
  ASSERT_TRUE(vault->Read([&](const State& state) { seen = testing::StoredRecord(state, "a"); }).has_value());
  ASSERT_TRUE(seen.is_object());
  EXPECT_EQ(seen.Find("text")->as_string(), "hello");

  vault->Lock();
  EXPECT_TRUE(vault->Exists());
  EXPECT_FALSE(vault->Unlocked());
  EXPECT_EQ(vault->Snapshot().error().text(), "vault is locked");
  EXPECT_EQ(vault->Envelope().error().text(), "vault is locked");
  EXPECT_EQ(vault->Credentials().error().text(), "vault is locked");
  EXPECT_EQ(vault->Pending().error().text(), "vault is locked");
  EXPECT_EQ(vault->Read([](const State&) { ADD_FAILURE() << "read while locked"; }).error().text(),
            "vault is locked");
  EXPECT_EQ(PutRecord(*vault, "b", "x").error().text(), "vault is locked");

  // A wrong passphrase gets the same general text as any other unlock failure, and the vault stays
  // locked.
  EXPECT_EQ(vault->Unlock("wrong passphrase, long enough", false).error().text(), "unable to unlock vault");
  EXPECT_FALSE(vault->Unlocked());
  // The second argument is true when the recovery value is given and false for the passphrase;
  // both must restore the same state.
  ASSERT_TRUE(vault->Unlock(recovery, true).has_value());
  EXPECT_EQ(Canonical(vault->Snapshot().value()), before);
  vault->Lock();
  ASSERT_TRUE(vault->Unlock(kPassphrase, false).has_value());
  EXPECT_EQ(Canonical(vault->Snapshot().value()), before);
  EXPECT_TRUE(vault->Credentials()->root_secret.empty());
}

TEST(VaultTest, CreateRefusesAnExistingFileAndShortPassphrases) {
  TempDir dir;
  WriteFile(dir.Join("vault.json"), "keep me");
  auto vault = Vault::NewVault(dir.path());
  EXPECT_EQ(vault->Create(kPassphrase).error().text(), "local vault already exists");
  EXPECT_EQ(ReadFile(dir.Join("vault.json")), "keep me");
  TempDir empty;
  auto fresh = Vault::NewVault(empty.path());
  EXPECT_EQ(fresh->Create("fifteen chars!!").error().text(), "passphrase must contain at least 16 characters");
  EXPECT_FALSE(fresh->Exists());
  EXPECT_FALSE(fresh->Unlocked());
}

TEST(VaultTest, NewStateIsWrittenInFieldOrderWithEmptyLists) {
  TempDir dir;
  auto [vault, recovery] = CreateVault(dir.path());
  const std::string text = Canonical(vault->Snapshot().value());
  // A new state lists its fields in a fixed order, with empty objects and lists and zero counters
  // rather than missing keys.
  EXPECT_NE(text.find(R"("clips":{},"outbox":[],"cursor":0,"clock":0,"sequence":0,"config":{},"groups":[],"activity":[]})"),
            std::string::npos)
      << text;
  EXPECT_EQ(text.find("ingress"), std::string::npos);
  const std::string file = ReadFile(dir.Join("vault.json"));
  // The file must start with the envelope at version 1, followed by the sealed local key and then
  // the sealed state, each carrying a nonce.
  EXPECT_EQ(file.rfind(R"({"envelope":{"v":1,"vaultId":)", 0), 0u);
  EXPECT_NE(file.find(R"(},"localKey":{"nonce":)"), std::string::npos);
  EXPECT_NE(file.find(R"(},"state":{"nonce":)"), std::string::npos);
}

TEST(VaultTest, UpdateConfigMergesWithoutRemovingKeys) {
  TempDir dir;
  auto [vault, recovery] = CreateVault(dir.path());
  ASSERT_TRUE(vault->UpdateConfig({{"a", 1}, {"b", "x"}}).has_value());
  // A null value is kept as a null entry rather than deleting the key. For example {a:1,b:"x"}
  // followed by {b:null,c:true} gives {"a":1,"b":null,"c":true}.
  ASSERT_TRUE(vault->UpdateConfig({{"b", json::Value()}, {"c", true}}).has_value());
  EXPECT_EQ(json::Marshal(vault->Snapshot()->config()).value(), R"({"a":1,"b":null,"c":true})");
}

TEST(VaultTest, SavedSettingsReadBackAsHeldInMemory) {
  TempDir dir;
  auto [vault, recovery] = CreateVault(dir.path());
  // Both the value and the key hold bytes that are not valid UTF-8.
  ASSERT_TRUE(vault->UpdateConfig({{"name", "a\xff"}, {"k\xfe", json::Value(2.5)}}).has_value());
  const std::string held = Canonical(vault->Snapshot().value());
  // The invalid byte is replaced in memory by the UTF-8 replacement character, so what is held
  // equals what reopening reads back.
  EXPECT_EQ(vault->Snapshot()->config().Find("name")->as_string(), "a\xEF\xBF\xBD");
  vault->Lock();
  ASSERT_TRUE(vault->Unlock(kPassphrase, false).has_value());
  const State reopened = vault->Snapshot().value();
  EXPECT_EQ(Canonical(reopened), held);
  EXPECT_EQ(reopened.config(), vault->Snapshot()->config());
}

// Every way a change can fail leaves memory and disk exactly as before.
TEST(VaultTest, FailedMutateLeavesMemoryAndDiskUnchanged) {
  TempDir dir;
  // The failing file system fails whichever save step is named in fail_step.
  testing::FailingFileSystem failing;
  auto [vault, recovery] = CreateVault(dir.path(), failing);
  ASSERT_TRUE(PutRecord(*vault, "a", "hello").has_value());
  const std::string memory_before = Canonical(vault->Snapshot().value());
  const std::string disk_before = ReadFile(dir.Join("vault.json"));

  auto expect_unchanged = [&](const std::string& what) {
    EXPECT_EQ(Canonical(vault->Snapshot().value()), memory_before) << what;
    EXPECT_EQ(ReadFile(dir.Join("vault.json")), disk_before) << what;
    EXPECT_EQ(EntryCount(dir.path()), 1u) << what << ": a temporary file was left behind";
  };

  // Forces a failure at each step of the file replacement in turn. After each one, memory,
  // vault.json and the directory listing must be exactly as before.
  for (const char* step : {"create", "write", "sync", "close", "rename"}) {
    failing.fail_step = step;
    auto status = PutRecord(*vault, "b", "never stored");
    ASSERT_FALSE(status.has_value()) << step;
    EXPECT_EQ(status.error().text(), std::string("injected ") + step + " failure");
    expect_unchanged(step);
  }
  failing.fail_step.clear();

  // The change alters the clock and a record and then returns an error; none of its edits may
  // reach memory or disk.
  auto change_error = vault->mutate([](State& state) -> Status {
    state.set_clock(99);
    EXPECT_TRUE(state.PutClip("a", json::Value("replaced")).has_value());
    return Fail("change refused");
  });
  EXPECT_EQ(change_error.error().text(), "change refused");
  expect_unchanged("change error");

  // An exception thrown inside the change passes out of mutate unchanged, and the partly edited
  // state is dropped.
  EXPECT_THROW((void)vault->mutate([](State& state) -> Status {
    EXPECT_TRUE(state.PutClip("a", json::Value("replaced")).has_value());
    throw std::bad_alloc();
  }),
               std::bad_alloc);
  expect_unchanged("exception in the change");

  // With the random source failing, sealing the new state fails. The source is restored right away
  // so the final save below can succeed.
  SetRandomSourceForTesting([](std::span<uint8_t>) -> Status { return Fail("random source unavailable"); });
  auto seal_error = PutRecord(*vault, "b", "x");
  SetRandomSourceForTesting(nullptr);
  EXPECT_EQ(seal_error.error().text(), "random source unavailable");
  expect_unchanged("seal error");

  // A record of kMaxStateSize characters plus the rest of the state goes over the state limit.
  auto too_large = PutRecord(*vault, "big", std::string(kMaxStateSize, 'x'));
  EXPECT_EQ(too_large.error().text(), "vault state exceeds 32 MiB");
  expect_unchanged("size limit");

  // After all these failures the vault still accepts a normal save, and that save changes the
  // state.
  ASSERT_TRUE(PutRecord(*vault, "b", "stored").has_value());
  EXPECT_NE(Canonical(vault->Snapshot().value()), memory_before);
}

TEST(VaultTest, HostileFilesAreRefused) {
  TempDir dir;
  auto [vault, recovery] = CreateVault(dir.path());
  const std::string path = dir.Join("vault.json");

  // vault.json replaced by a link (even to the real content).
  fs::rename(path, dir.Join("real.json"));
  // The link points at the real content, yet both a save and an unlock refuse to follow it.
  fs::create_symlink(dir.Join("real.json"), path);
  EXPECT_EQ(PutRecord(*vault, "a", "x").error().text(), "symlink path rejected");
  vault->Lock();
  EXPECT_EQ(vault->Unlock(recovery, true).error().text(), "symlink path rejected");
  fs::remove(path);

  // vault.json as a directory.
  fs::create_directory(path);
  // As a directory, vault.json gives the general read error on unlock but a different text on
  // save.
  EXPECT_EQ(vault->Unlock(recovery, true).error().text(), "invalid file or size limit exceeded");
  fs::remove(path);
  fs::rename(dir.Join("real.json"), path);
  ASSERT_TRUE(vault->Unlock(recovery, true).has_value());
  fs::rename(path, dir.Join("real.json"));
  fs::create_directory(path);
  EXPECT_EQ(PutRecord(*vault, "a", "x").error().text(), "invalid vault file");
  fs::remove(path);
  fs::rename(dir.Join("real.json"), path);

  // A file one byte over the limit is refused before it is read.
  vault->Lock();
  const std::string good = ReadFile(path);
  // One byte over kMaxVaultFileSize is enough to be refused.
  fs::resize_file(path, static_cast<uintmax_t>(kMaxVaultFileSize) + 1);
  EXPECT_EQ(vault->Unlock(recovery, true).error().text(), "invalid file or size limit exceeded");
  WriteFile(path, good);

  // A parent directory that is a link.
  TempDir other;
  // The vault's own file name is plain, but the directory is reached through a link, which is also
  // refused.
  fs::create_directory_symlink(dir.path(), other.Join("link"));
  auto through_link = Vault::NewVault(other.Join("link"));
  EXPECT_EQ(through_link->Unlock(recovery, true).error().text(), "symlink path rejected");
}

// Unlocking starts on the envelope at the file's head before the rest is
// read; the envelope the whole file gives (a repeated key keeps its last
// value) is the one that counts, as when the head does not hold one.
TEST(VaultTest, TheWholeFilesEnvelopeCountsOverItsHead) {
  TempDir dir;
  // Both vaults use the same passphrase, so either envelope would unlock on its own.
  auto [vault, recovery] = CreateVault(dir.Join("a"));
  auto [other, other_recovery] = CreateVault(dir.Join("b"));
  const std::string head = "{\"envelope\":";
  // The envelope's text as the file holds it.
  const auto envelope_of = [&head](const Vault& v) {
    const std::string file = ReadFile(JoinPath(v.dir(), kVaultFileName));
    return file.substr(head.size(), json::CompactValueEnd(file, head.size()) - head.size());
  };
  const std::string path = JoinPath(vault->dir(), kVaultFileName);
  const std::string own = ReadFile(path);
  const std::string own_envelope = envelope_of(*vault);
  ASSERT_TRUE(own.starts_with(head + own_envelope));
  vault->Lock();
  // Another vault's envelope (the same passphrase opens it) at the head,
  // this vault's own at the end.
  const size_t rest = head.size() + own_envelope.size();
  // Builds a file with the other vault's envelope at the head, this vault's remaining fields
  // without the closing brace, and then a second "envelope" key holding this vault's own envelope.
  const std::string repeated = head + envelope_of(*other) + own.substr(rest, own.rfind('}') - rest) +
                               ",\"envelope\":" + own_envelope + "}";
  // The leading space means the text no longer starts with the expected head. Unlocking must
  // succeed both with and without it, which is only possible if the last envelope is used.
  for (const std::string& text : {repeated, " " + repeated}) {
    WriteFile(path, text);
    const Status unlocked = vault->Unlock(kPassphrase, false);
    EXPECT_TRUE(unlocked.has_value()) << unlocked.error().text();
    vault->Lock();
  }
}

TEST(VaultTest, StateLoadChecks) {
  // A null clips value and a missing deviceId are refused as invalid state; a decoded secret that
  // is too short is refused as a bad key.
  const std::pair<const char*, const char*> cases[] = {
      {R"({"deviceId":"d","deviceSecret":"S","clips":null})", "invalid vault state"},
      {R"({"deviceSecret":"S","clips":{}})", "invalid vault state"},
      {R"({"deviceId":"d","deviceSecret":"c2hvcnQ=","clips":{}})", "invalid key or nonce"},
  };
  // A base64 secret long enough for Load to accept; "S" in each case is swapped for it before
  // loading.
  const std::string secret = std::string(86, 'A') + "==";
  for (auto [text, want] : cases) {
    std::string json_text = text;
    if (auto at = json_text.find("\"S\""); at != std::string::npos) json_text.replace(at, 3, "\"" + secret + "\"");
    auto loaded = State::Load(json_text);
    ASSERT_FALSE(loaded.has_value()) << text;
    EXPECT_EQ(loaded.error().text(), want) << text;
  }
  auto ok = State::Load(R"({"deviceId":"d","deviceSecret":")" + secret + R"(","clips":{}})");
  ASSERT_TRUE(ok.has_value());
  // A state with no config loads with an empty config map.
  EXPECT_TRUE(ok->config_map().empty());
  // A clips array and a missing deviceSecret are both refused.
  EXPECT_FALSE(State::Load(R"({"deviceId":"d","clips":[]})").has_value());
}

TEST(VaultTest, OpenVaultFollowsTheAccountIndex) {
  TempDir dir;
  // With no index file, the vault lives in the root directory itself.
  auto root = Vault::OpenVault(dir.path()).value();
  EXPECT_EQ(root->dir(), dir.path());
  const std::string name(64, 'a');
  WriteFile(dir.Join("active-account"), name);
  EXPECT_EQ(Vault::OpenVault(dir.path()).value()->dir(), dir.Join("accounts/" + name));
  // Only the exact 64-character lowercase name is accepted. A trailing line feed, upper case, 63
  // characters and an empty file all give the same index error.
  for (const std::string& bad : {name + "\n", std::string(64, 'A'), std::string(63, 'a'), std::string("")}) {
    WriteFile(dir.Join("active-account"), bad);
    auto opened = Vault::OpenVault(dir.path());
    ASSERT_FALSE(opened.has_value());
    EXPECT_EQ(opened.error().text(), "账户缓存索引无效");
  }
  fs::remove(dir.Join("active-account"));
  fs::create_directory(dir.Join("active-account"));
  // An index that is a directory is refused by the file read, before its content is checked.
  EXPECT_EQ(Vault::OpenVault(dir.path()).error().text(), "invalid file or size limit exceeded");
}

}  // namespace
}  // namespace qb::core
