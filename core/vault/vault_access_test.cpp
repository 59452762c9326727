/*
 * Exercises Vault's access paths in temporary directories: exporting recovery files and unlocking
 * with them, checking a bundle against the stored vault, installing access under a new passphrase,
 * joining an existing vault as a new device and switching to per-account cloud caches. CreateVault
 * returns a vault and its recovery secret, and most cases compare error texts word for word with
 * the constants in vault_access.cpp.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "base/json/reader.h"
#include "base/json/writer.h"
#include "core/vault/testing/vault_fixture.h"
#include "core/vault/vault.h"

namespace qb::core {
namespace {

using testing::CreateVault;
using testing::kPassphrase;
using testing::PutRecord;
using testing::ReadFile;
using testing::TempDir;
namespace fs = std::filesystem;

// Serializes the current snapshot to JSON so two states can be compared; a failed serialization
// records a test failure instead of aborting.
std::string StateText(const Vault& vault) {
  std::string out;
  EXPECT_TRUE(vault.Snapshot()->AppendJson(out).has_value());
  return out;
}

TEST(VaultAccessTest, EveryExportedRecoveryFileOpensTheVault) {
  TempDir dir;
  auto [vault, recovery] = CreateVault(dir.path());
  const std::string first = vault->ExportRecovery(kPassphrase).value();
  const std::string second = vault->ExportRecovery(kPassphrase).value();
  const Access a = ReadRecovery(first).value();
  const Access b = ReadRecovery(second).value();
  // Each export draws its own recovery key, so both the base64 secret and the sealed box differ.
  EXPECT_NE(json::Parse(first)->Find("recovery")->as_string(), json::Parse(second)->Find("recovery")->as_string());
  EXPECT_NE(a.envelope.recovery, b.envelope.recovery);
  // A recovery file is the canonical JSON of its record.
  const RecoveryFile rebuilt{kRecoveryFormat, a.envelope, json::Parse(first)->Find("recovery")->as_string()};
  // Rebuilding from the parsed envelope and recovery field gives back the exported bytes exactly.
  EXPECT_EQ(json::Marshal(rebuilt.ToJson()).value(), first);
  EXPECT_EQ(a.secrets.key, b.secrets.key);
  // A wrong passphrase fails inside Access before any recovery key is drawn.
  EXPECT_EQ(vault->ExportRecovery("wrong but long enough").error().text(), "unable to unlock vault");
  vault->Lock();
  for (const Access* access : {&a, &b}) {
    ASSERT_TRUE(vault->UnlockAccess(*access).has_value());
    // openWithSecrets replaces root_secret with a default RootSecret, so bundle unlocks carry
    // none.
    EXPECT_TRUE(vault->Credentials()->root_secret.empty());
    vault->Lock();
  }
  // Exports never rewrite the vault file, so the original recovery secret still works.
  ASSERT_TRUE(vault->Unlock(recovery, true).has_value());
}

TEST(VaultAccessTest, CheckRecoveryComparesWithTheStoredVault) {
  TempDir dir, other_dir, empty;
  auto [vault, recovery] = CreateVault(dir.path());
  auto [other, other_recovery] = CreateVault(other_dir.path());
  const Access mine = ReadRecovery(vault->ExportRecovery(kPassphrase).value()).value();
  EXPECT_TRUE(vault->CheckRecovery(mine).has_value());
  EXPECT_EQ(other->CheckRecovery(mine).error().text(), "恢复文件与本机资料库不匹配");
  // With no vault file CheckRecovery succeeds, yet UnlockAccess on the same empty directory fails,
  // since only CheckRecovery accepts ENOENT.
  EXPECT_TRUE(Vault::NewVault(empty.path())->CheckRecovery(mine).has_value());
  other->Lock();
  EXPECT_EQ(other->UnlockAccess(mine).error().text(), "恢复文件与本机资料库不匹配");
  // A mismatched bundle leaves the locked vault locked.
  EXPECT_FALSE(other->Unlocked());
  EXPECT_FALSE(Vault::NewVault(empty.path())->UnlockAccess(mine).has_value());
}

TEST(VaultAccessTest, InstallAccessCases) {
  TempDir source_dir;
  auto [source, source_recovery] = CreateVault(source_dir.path());
  ASSERT_TRUE(PutRecord(*source, "kept", "history").has_value());
  const Access access = source->Access(kPassphrase).value();

  // Missing file: a new device of that vault.
  TempDir fresh_dir;
  auto fresh = Vault::NewVault(fresh_dir.path());
  // wrapAccess rejects this 15-character passphrase before any disk work, so no vault file
  // appears.
  EXPECT_EQ(fresh->InstallAccess(access, "fifteen chars!!").error().text(), "本机安全密钥无效");
  EXPECT_FALSE(fresh->Exists());
  ASSERT_TRUE(fresh->InstallAccess(access, "another passphrase ok").has_value());
  EXPECT_EQ(fresh->Envelope()->vault_id, access.envelope.vault_id);
  // Installing where no file exists makes a separate device of the same vault.
  EXPECT_NE(fresh->Snapshot()->device_id, source->Snapshot()->device_id);
  fresh->Lock();
  ASSERT_TRUE(fresh->Unlock("another passphrase ok", false).has_value());

  // Locked existing vault: refused.
  fresh->Lock();
  // An existing but locked vault is refused whatever passphrase is given.
  EXPECT_EQ(fresh->InstallAccess(access, kPassphrase).error().text(), "请先解锁本机已有资料库，现有内容不会被覆盖");

  // Same vault, unlocked: only the envelope changes.
  const std::string before = StateText(*source);
  ASSERT_TRUE(source->InstallAccess(access, "a brand new passphrase").has_value());
  // Same vault and key: the state is byte-identical and only the passphrase wrapping changes.
  EXPECT_EQ(StateText(*source), before);
  source->Lock();
  ASSERT_TRUE(source->Unlock("a brand new passphrase", false).has_value());

  // Another vault with content: refused and untouched.
  TempDir other_dir;
  auto [other, other_recovery] = CreateVault(other_dir.path());
  ASSERT_TRUE(PutRecord(*other, "mine", "x").has_value());
  const std::string other_file = ReadFile(other_dir.Join("vault.json"));
  EXPECT_EQ(other->InstallAccess(access, kPassphrase).error().text(), "本机与账户资料库不同，请先备份本机内容");
  // The refused install must leave the other vault's file bytes unchanged.
  EXPECT_EQ(ReadFile(other_dir.Join("vault.json")), other_file);

  // An empty provisional vault without session is replaced.
  TempDir provisional_dir;
  auto [provisional, provisional_recovery] = CreateVault(provisional_dir.path());
  // autoProvisional true with no token and no content is what makes this vault replaceable.
  ASSERT_TRUE(provisional->UpdateConfig({{"autoProvisional", true}}).has_value());
  EXPECT_TRUE(provisional->ReplaceableProvisional());
  ASSERT_TRUE(provisional->InstallAccess(access, kPassphrase).has_value());
  EXPECT_EQ(provisional->Envelope()->vault_id, access.envelope.vault_id);
}

TEST(VaultAccessTest, ReplaceableProvisionalNeedsAnEmptySessionlessVault) {
  TempDir dir;
  auto [vault, recovery] = CreateVault(dir.path());
  // A fresh vault has no autoProvisional flag.
  EXPECT_FALSE(vault->ReplaceableProvisional());
  // An empty token still counts as sessionless.
  ASSERT_TRUE(vault->UpdateConfig({{"autoProvisional", true}, {"token", ""}}).has_value());
  EXPECT_TRUE(vault->ReplaceableProvisional());
  ASSERT_TRUE(vault->UpdateConfig({{"token", "session"}}).has_value());
  EXPECT_FALSE(vault->ReplaceableProvisional());
  // A null token passes the token rule, so the clip below is what makes the result false.
  ASSERT_TRUE(vault->UpdateConfig({{"token", json::Value()}}).has_value());
  ASSERT_TRUE(vault->mutate([](State& s) -> Status {
    // Even a clip flagged deleted counts as local content.
    return s.PutClip("gone", json::Object{{"deleted", true}});
  }).has_value());
  EXPECT_FALSE(vault->ReplaceableProvisional());
  vault->Lock();
  // Locked vaults are never replaceable, since require() fails.
  EXPECT_FALSE(vault->ReplaceableProvisional());
}

TEST(VaultAccessTest, JoinMakesANewDeviceOfAnExistingVault) {
  TempDir source_dir;
  auto [source, source_recovery] = CreateVault(source_dir.path());
  const Envelope env = source->Envelope().value();

  TempDir join_dir;
  auto joiner = Vault::NewVault(join_dir.path());
  // The wrong passphrase fails in UnlockEnvelope before initialize, so nothing is created.
  EXPECT_EQ(joiner->Join(env, "wrong passphrase here", false).error().text(), "unable to unlock vault");
  EXPECT_FALSE(joiner->Exists());
  // With recovery true the recovery secret unlocks the envelope instead of the passphrase.
  ASSERT_TRUE(joiner->Join(env, source_recovery, true).has_value());
  const std::string first_device = joiner->Snapshot()->device_id;
  ASSERT_TRUE(joiner->Join(env, kPassphrase, false).has_value());
  // Joining again while unlocked and empty re-initializes with a new device id.
  EXPECT_NE(joiner->Snapshot()->device_id, first_device);

  ASSERT_TRUE(PutRecord(*joiner, "x", "local").has_value());
  EXPECT_EQ(joiner->Join(env, kPassphrase, false).error().text(), "local history or pending operations already exist");
  TempDir other_dir;
  auto [other, other_recovery] = CreateVault(other_dir.path());
  EXPECT_EQ(joiner->Join(other->Envelope().value(), kPassphrase, false).error().text(),
            "export and back up local history and pending operations before joining");
  joiner->Lock();
  // Locked with a vault file present, joining is refused.
  EXPECT_EQ(joiner->Join(env, kPassphrase, false).error().text(), "unlock existing vault before joining");
}

TEST(VaultAccessTest, SelectCloudCacheSwitchesAndPersistsTheChoice) {
  TempDir root;
  auto [vault, recovery] = CreateVault(root.path());
  const std::string root_file = ReadFile(root.Join("vault.json"));
  EXPECT_EQ(vault->SelectCloudCache("", "v", kPassphrase).error().text(), "缺少云端账户身份");
  // The cache is empty, so the switched vault has no file and reads as locked.
  ASSERT_TRUE(vault->SelectCloudCache("account-1", "vault-1", kPassphrase).has_value());
  EXPECT_FALSE(vault->Exists());
  EXPECT_FALSE(vault->Unlocked());
  const std::string index = ReadFile(root.Join("active-account"));
  // The active-account file holds the 64 hex digits of the SHA-256 name.
  EXPECT_EQ(index.size(), 64u);
  EXPECT_EQ(vault->dir(), root.Join("accounts/" + index));
  // SecureDir leaves the cache directory with owner-only permissions.
  EXPECT_EQ(fs::status(vault->dir()).permissions() & fs::perms::all, fs::perms::owner_all);
  // Opening the root again lands in the selected cache.
  EXPECT_EQ(Vault::OpenVault(root.path()).value()->dir(), vault->dir());
  // Switching never touches the root's own vault file.
  EXPECT_EQ(ReadFile(root.Join("vault.json")), root_file);

  // The cache now holds a vault; selecting it again needs its passphrase.
  ASSERT_TRUE(vault->Create(kPassphrase).has_value());
  // A different account with the same vault id hashes to another, empty cache.
  ASSERT_TRUE(vault->SelectCloudCache("account-2", "vault-1", kPassphrase).has_value());
  const std::string current_dir = vault->dir();
  const std::string current_index = ReadFile(root.Join("active-account"));
  EXPECT_EQ(vault->SelectCloudCache("account-1", "vault-1", "not the passphrase!").error().text(),
            "此账户的缓存无法解锁，请使用原设备凭据或恢复文件");
  EXPECT_EQ(vault->dir(), current_dir);
  EXPECT_FALSE(vault->Unlocked());
  // A wrong passphrase for an existing cache leaves directory, lock state and active-account file
  // as they were.
  EXPECT_EQ(ReadFile(root.Join("active-account")), current_index);
  ASSERT_TRUE(vault->SelectCloudCache("account-1", "vault-1", kPassphrase).has_value());
  EXPECT_TRUE(vault->Unlocked());
  for (const auto& entry : fs::directory_iterator(root.path())) {
    // The atomic write leaves no ".account-" temporary files at the root.
    EXPECT_EQ(entry.path().filename().string().rfind(".account-", 0), std::string::npos);
  }
}

}  // namespace
}  // namespace qb::core
