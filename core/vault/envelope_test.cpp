/*
 * Tests creating an envelope, opening it by passphrase or recovery secret, rewrapping it for
 * another password, and reading recovery files. One envelope is made for the whole suite and
 * shared; tests that alter it first copy it. Failures are checked by their exact error text, so
 * the order in which UnlockEnvelope runs its checks is part of what is tested.
 */
#include "core/crypto/seal_contexts.h"
#include "core/vault/envelope.h"

#include <gtest/gtest.h>

#include "base/json/reader.h"
#include "base/json/writer.h"
#include "core/crypto/crypto.h"

namespace qb::core {
namespace {

// Equal to kMinPassphraseChars, so one character fewer (as in "fifteen chars!!") is refused.
constexpr char kPass[] = "sixteen chars ok";  // exactly 16

// One envelope shared by the tests: every derivation costs 64 MiB and time.
class EnvelopeTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { created_ = new NewEnvelope(createEnvelope(kPass, "vault-1").value()); }
  static void TearDownTestSuite() { delete created_; }
  static NewEnvelope* created_;
};
NewEnvelope* EnvelopeTest::created_ = nullptr;

TEST_F(EnvelopeTest, PassphraseLengthIsCountedInCodePoints) {
  EXPECT_EQ(createEnvelope("fifteen chars!!", "v").error().text(), "passphrase must contain at least 16 characters");
  // These Han characters take three bytes each in UTF-8, so the check counts code points, not
  // bytes.
  EXPECT_TRUE(createEnvelope("十六个汉字十六个汉字十六个汉字十六", "v").has_value());
  // Sixteen invalid bytes count as sixteen characters.
  EXPECT_TRUE(createEnvelope(std::string(16, '\xff'), "v").has_value());
}

TEST_F(EnvelopeTest, OpensWithPassphraseAndRecoveryToTheSameSecrets) {
  const Envelope& env = created_->envelope;
  EXPECT_EQ(env.v, 1);
  EXPECT_EQ(env.ops, 3);
  // 64 MiB, that is 64 × 1048576.
  EXPECT_EQ(env.memory, 67108864);
  const Secrets by_pass = UnlockEnvelope(env, kPass, false).value();
  const Secrets by_recovery = UnlockEnvelope(env, created_->recovery_secret, true).value();
  // Secrets are compared through their marshalled JSON, so every member must match, not only the
  // root secret.
  EXPECT_EQ(json::Marshal(by_pass.ToJson()).value(), json::Marshal(created_->secrets.ToJson()).value());
  EXPECT_EQ(json::Marshal(by_recovery.ToJson()).value(), json::Marshal(created_->secrets.ToJson()).value());
  EXPECT_FALSE(by_pass.root_secret.empty());
  EXPECT_EQ(by_pass.epoch, 1);
}

// Each case damages a fresh copy of the good envelope so that only one check can fail; the
// expected texts show that parameters are checked before any key is derived, and that opening is
// checked before identity.
TEST_F(EnvelopeTest, UnlockChecksInOrder) {
  const Envelope good = created_->envelope;
  struct Case {
    const char* name;
    std::function<void(Envelope&)> damage;
    std::string pass;
    bool recovery;
    const char* want;
  };
  const Case cases[] = {
      {"ops 2", [](Envelope& e) { e.ops = 2; }, kPass, false, "unsupported envelope parameters"},
      {"memory 32 MiB", [](Envelope& e) { e.memory = 33554432; }, kPass, false, "unsupported envelope parameters"},
      {"version 2", [](Envelope& e) { e.v = 2; }, kPass, false, "unsupported envelope parameters"},
      {"empty vault id", [](Envelope& e) { e.vault_id.clear(); }, kPass, false, "unsupported envelope parameters"},
      {"bad salt", [](Envelope& e) { e.salt = "AAAA"; }, created_->recovery_secret, true, "invalid key or nonce"},
      {"wrong password", [](Envelope&) {}, "another sixteen chars", false, "unable to unlock vault"},
      {"short recovery secret", [](Envelope&) {}, created_->recovery_secret.substr(0, 43), true,
       "unable to unlock vault"},
      {"other vault id", [](Envelope& e) { e.vault_id = "vault-2"; }, created_->recovery_secret, true,
       "unable to unlock vault"},
      {"replaced root key", [](Envelope& e) { e.root_public = signingPair<RootSecret>()->public_key; }, created_->recovery_secret,
       true, "envelope identity mismatch"},
  };
  for (const Case& c : cases) {
    Envelope env = good;
    c.damage(env);
    auto r = UnlockEnvelope(env, c.pass, c.recovery);
    ASSERT_FALSE(r.has_value()) << c.name;
    EXPECT_EQ(r.error().text(), c.want) << c.name;
  }
}

// The forged box is sealed correctly with its own recovery key, so opening succeeds and only the
// check of the root secret against its signing key can refuse it.
TEST_F(EnvelopeTest, ForgedSecretsWithAMismatchedSigningKeyAreRefused) {
  // Secrets whose root secret belongs to another key pair, sealed properly.
  Secrets forged = created_->secrets;
  forged.root_secret = signingPair<RootSecret>()->secret_key;
  const RecoveryKey recovery = RecoveryKey::Random().value();
  Envelope env = created_->envelope;
  env.recovery = Seal(json::Marshal(forged.ToJson()).value(), recovery, RecoveryContext(env.vault_id)).value();
  EXPECT_EQ(UnlockEnvelope(env, recovery.ExportBase64(), true).error().text(), "envelope signing identity mismatch");
}

TEST_F(EnvelopeTest, RewrappingKeepsTheRecoveryBoxAndProvesTheResult) {
  const Envelope& old_env = created_->envelope;
  const Envelope account = WrapEnvelopeForAccount(old_env, created_->secrets, "account-pw").value();
  EXPECT_NE(account.salt, old_env.salt);
  // Only the password side changes: the recovery box is carried over byte for byte, and the old
  // envelope still opens with the old passphrase.
  EXPECT_EQ(account.recovery, old_env.recovery);
  EXPECT_TRUE(UnlockEnvelope(account, "account-pw", false).has_value());
  EXPECT_TRUE(UnlockEnvelope(old_env, kPass, false).has_value());
  EXPECT_TRUE(UnlockEnvelope(account, created_->recovery_secret, true).has_value());

  EXPECT_EQ(WrapEnvelopeForAccount(old_env, created_->secrets, "seven!!").error().text(), "账户密码至少需要 8 位字符");
  EXPECT_EQ(wrapAccess(old_env, created_->secrets, "fifteen chars!!").error().text(), "本机安全密钥无效");
  Secrets without_root = created_->secrets;
  without_root.root_secret = RootSecret();
  // An empty root secret fails while the result is being proven, before any envelope is returned.
  EXPECT_EQ(WrapEnvelopeForAccount(old_env, without_root, "account-pw").error().text(), "invalid key or nonce");
}

TEST_F(EnvelopeTest, RecoveryFiles) {
  RecoveryFile file{kRecoveryFormat, created_->envelope, created_->recovery_secret};
  const std::string text = json::Marshal(file.ToJson()).value();
  EXPECT_EQ(text.rfind(R"({"format":"dosvik-recovery-v1","envelope":{)", 0), 0u);
  const Access access = ReadRecovery(text).value();
  EXPECT_EQ(access.envelope, created_->envelope);
  EXPECT_EQ(access.secrets.key, created_->secrets.key);

  std::string other_format = text;
  other_format.replace(other_format.find("v1"), 2, "v2");
  EXPECT_EQ(ReadRecovery(other_format).error().text(), "请选择 Vantrel 恢复文件");
  EXPECT_EQ(ReadRecovery("not json").error().text(), "请选择 Vantrel 恢复文件");
  EXPECT_EQ(ReadRecovery(R"({"format":1})").error().text(), "请选择 Vantrel 恢复文件");
  // One byte over kMaxRecoveryFileSize is refused by size before any parsing.
  EXPECT_EQ(ReadRecovery(std::string(32769, ' ')).error().text(), "恢复文件过大");
  std::string wrong_secret = text;
  // A random key of the same 44-character length keeps the file well formed, so the failure comes
  // from unlocking.
  wrong_secret.replace(wrong_secret.find(created_->recovery_secret), 44, RecoveryKey::Random().value().ExportBase64());
  EXPECT_EQ(ReadRecovery(wrong_secret).error().text(), "unable to unlock vault");
}

}  // namespace
}  // namespace qb::core
