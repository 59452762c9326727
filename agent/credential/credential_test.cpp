/*
 * Tests Credential against the fake Keychain tool set up by UseFakeKeychain in a temporary
 * directory. The fake keeps its items in store.json, keyed by service, newline and client name. It
 * logs every argument list to args.log. FAKE_SECURITY_MODE switches the fake into its deny, forget
 * and hang failure modes.
 */
#include "agent/credential/credential.h"

#include <stdlib.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "base/json/reader.h"
#include "base/json/writer.h"
#include "agent/credential/testing/fake_keychain.h"

namespace qb::agent::credential {
namespace {

// Runs the credential store against the fake tool of testdata/, which this
// test binary was built with, keeping its items and argument log in a
// temporary directory.
class CredentialTest : public ::testing::Test {
 protected:
  void SetUp() override { testing::UseFakeKeychain(dir_); }

  static std::string ItemKey(std::string_view name) {
    return std::string(kKeychainService) + "\n" + std::string(name);
  }

  // A missing store.json means no item has been written yet, so the store reads as empty.
  json::Value Items() const {
    std::ifstream in(dir_.Join("store.json"));
    if (!in) return json::Value::EmptyObject();
    std::stringstream text;
    text << in.rdbuf();
    return *json::Parse(text.str());
  }

  void PutItem(std::string_view name, std::string value) {
    json::Value store = Items();
    store.Set(ItemKey(name), std::move(value));
    std::ofstream(dir_.Join("store.json")) << *json::Marshal(store);
  }

  std::string ArgsLog() const {
    std::ifstream in(dir_.Join("args.log"));
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  static std::string ErrorOf(const Result<WipedString>& result) {
    return result ? "ok" : result.error().text();
  }

  ::qb::testing::TempDir dir_;
};

// A second call returns the stored credential and does not make a new one. The argument log never
// contains the credential, only the interactive "-i" mode. A different client name gets a
// different credential.
TEST_F(CredentialTest, FirstStartCreatesTheItemAndLaterStartsReadItBack) {
  auto first = Credential("claude code", false);
  ASSERT_TRUE(first.has_value()) << first.error().text();
  EXPECT_EQ(first->get().size(), 64u);
  EXPECT_EQ(first->get().find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(*Items().Find(ItemKey("claude code")), json::Value(first->get()));

  auto second = Credential("claude code", false);
  ASSERT_TRUE(second.has_value()) << second.error().text();
  EXPECT_EQ(second->get(), first->get());
  // The credential travelled on the tool's standard input only.
  EXPECT_EQ(ArgsLog().find(first->get()), std::string::npos);
  EXPECT_NE(ArgsLog().find("[\"-i\"]"), std::string::npos);

  auto other = Credential("codex", false);
  ASSERT_TRUE(other.has_value());
  EXPECT_NE(other->get(), first->get());
}

TEST_F(CredentialTest, AStoredValueThatIsNoCredentialIsRefusedAndKept) {
  // The refused values are uppercase hex, 63 and 65 characters, and empty. Each is refused and
  // left unchanged in the store.
  const std::string bad[] = {std::string(64, 'A'), std::string(63, 'a'), std::string(65, 'a'), ""};
  for (const std::string& value : bad) {
    PutItem("codex", value);
    EXPECT_EQ(ErrorOf(Credential("codex", false)), "invalid_keychain_credential") << value;
    EXPECT_EQ(*Items().Find(ItemKey("codex")), json::Value(value));
  }
  // Surrounding white space is not part of the credential.
  PutItem("codex", "  " + std::string(64, 'b') + "\n");
  auto trimmed = Credential("codex", false);
  ASSERT_TRUE(trimmed.has_value());
  EXPECT_EQ(trimmed->get(), std::string(64, 'b'));
}

TEST_F(CredentialTest, ResetDeletesTheItemAndFailsWithoutOne) {
  // Reset without an item fails, since Delete fails when there is none. After a successful reset
  // the next call creates a credential that differs from the first.
  EXPECT_EQ(ErrorOf(Credential("codex", true)), "keychain_reset_failed");
  auto first = Credential("codex", false);
  ASSERT_TRUE(first.has_value());
  auto reset = Credential("codex", true);
  ASSERT_TRUE(reset.has_value()) << reset.error().text();
  EXPECT_TRUE(reset->get().empty());
  EXPECT_EQ(Items().Find(ItemKey("codex")), nullptr);
  auto renewed = Credential("codex", false);
  ASSERT_TRUE(renewed.has_value());
  EXPECT_NE(renewed->get(), first->get());
}

TEST_F(CredentialTest, InvalidClientNamesNeverReachTheTool) {
  // The names include a slash, a quote, a newline, a tab, non-ASCII bytes, 81 bytes and an empty
  // name. A quote matters because Add puts the name inside quotes in its script. All are refused
  // before any tool runs, so the argument log stays empty.
  const std::string names[] = {"", "a/b", std::string(81, 'a'), "a\"b", "line\nbreak", "tab\tname",
                               "caf\xc3\xa9"};
  for (const std::string& name : names) {
    EXPECT_EQ(ErrorOf(Credential(name, false)), "invalid_client_name") << name;
    EXPECT_EQ(ErrorOf(Credential(name, true)), "invalid_client_name") << name;
  }
  EXPECT_EQ(ArgsLog(), "");
  EXPECT_TRUE(ValidClientName(std::string(80, 'a')));
  EXPECT_TRUE(ValidClientName("My Agent_1.0-beta"));
}

TEST_F(CredentialTest, ToolFailuresMapToTheirCodes) {
  ::setenv("FAKE_SECURITY_MODE", "deny", 1);
  EXPECT_EQ(ErrorOf(Credential("codex", false)), "keychain_access_denied");
  EXPECT_EQ(ErrorOf(Credential("codex", true)), "keychain_reset_failed");

  ::setenv("FAKE_SECURITY_MODE", "forget", 1);
  EXPECT_EQ(ErrorOf(Credential("codex", false)), "keychain_save_failed");

  ::unsetenv("FAKE_SECURITY_MODE");
  Store missing{StoreKind::kKeychain, dir_.Join("no-such-tool"), std::chrono::seconds(60)};
  EXPECT_EQ(ErrorOf(Credential(missing, "codex", false)), "keychain_access_denied");
}

TEST_F(CredentialTest, AToolThatHangsIsEndedAtTheDeadline) {
  ::setenv("FAKE_SECURITY_MODE", "hang", 1);
  Store keychain = DefaultStore();
  keychain.deadline = std::chrono::milliseconds(300);
  EXPECT_EQ(ErrorOf(Credential(keychain, "codex", false)), "keychain_access_denied");
  EXPECT_EQ(ErrorOf(Credential(keychain, "codex", true)), "keychain_reset_failed");
}

}  // namespace
}  // namespace qb::agent::credential
