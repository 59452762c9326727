/*
 * Runs the pairing and pending sign-in actions through a fresh Client on an empty directory, with
 * no account, and compares response lines. Actions that only touch the sign-in in progress
 * succeed, while renewing, completing, approving and listing grants fail with fixed texts.
 * Inspecting a code answers a blank record next to its error.
 */
#include <gtest/gtest.h>

#include "base/json/reader.h"
#include "bridge/client.h"
#include "core/vault/testing/vault_fixture.h"

namespace qb::bridge {
namespace {

using core::testing::TempDir;

TEST(PairingActionsTest, SignInInProgressActionsWorkBeforeAnyAccount) {
  TempDir dir;
  auto client = Client::NewClient(dir.path());
  // The lines carry no id, so each answer has "id":null; exporting with nothing pending gives an
  // empty string as data.
  const std::pair<const char*, const char*> cases[] = {
      {R"({"action":"exportPendingSession","passphrase":"key"})", R"({"data":"","id":null,"ok":true})"},
      {R"({"action":"forgetPendingSession"})", R"({"id":null,"ok":true})"},
      {R"({"action":"restorePendingSession","text":"","passphrase":"key"})", R"({"id":null,"ok":true})"},
      {R"({"action":"cancelPairing"})", R"({"id":null,"ok":true})"},
      {R"({"action":"renewPairing"})", R"({"error":"请先登录","id":null,"ok":false})"},
      {R"({"action":"completePairing","passphrase":"p"})", R"({"error":"请先登录并生成授权码","id":null,"ok":false})"},
      // Approving needs a ready account.
      {R"({"action":"approvePairing","code":"c","text":"f"})", R"({"error":"请先登录并完成云端同步","id":null,"ok":false})"},
      {R"({"action":"approvePairingQR","text":"t"})", R"({"error":"请先登录并完成云端同步","id":null,"ok":false})"},
      {R"({"action":"pairingGrants"})", R"({"error":"请先登录并完成云端同步","id":null,"ok":false})"},
      {R"({"action":"cancelGrant","deviceId":"pair_1"})", R"({"error":"请先登录并完成云端同步","id":null,"ok":false})"},
  };
  // Each pair is copied into the loop, and the failing line is printed with the mismatch.
  for (auto [line, want] : cases) EXPECT_EQ(client->Invoke(line), want) << line;

  // A text that is not an exported sign-in is refused.
  const json::Value refused =
      json::Parse(client->Invoke(R"({"action":"restorePendingSession","text":"[]","passphrase":"key"})")).value();
  EXPECT_FALSE(refused.Find("ok")->as_bool());
}

TEST(PairingActionsTest, InspectAnswersARecordAlsoNextToItsError) {
  TempDir dir;
  auto client = Client::NewClient(dir.path());
  const json::Value answer = json::Parse(client->Invoke(R"({"action":"inspectPairing","code":"abc"})")).value();
  EXPECT_FALSE(answer.Find("ok")->as_bool());
  ASSERT_NE(answer.Find("error"), nullptr);
  const json::Value* data = answer.Find("data");
  ASSERT_NE(data, nullptr);
  // The blank fields come from a default PairRequest, which InspectPairing answers with when the
  // lookup fails.
  EXPECT_EQ(data->Find("id")->as_string(), "");
  EXPECT_EQ(data->Find("status")->as_string(), "");
  EXPECT_TRUE(data->Find("deviceInfo")->is_object());
}

}  // namespace
}  // namespace qb::bridge
