/*
 * Drives Client end to end through Invoke on real temporary directories. It covers request
 * decoding and id echo, the size limit, the account gate, the locked status report, unlocking, the
 * session lock between clients, start-up failures and resolving a linked directory. Most checks
 * compare exact response text, which relies on sorted member order and on the data splice in
 * Invoke.
 */
#include "bridge/client.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "base/json/reader.h"
#include "core/vault/testing/vault_fixture.h"

namespace qb::bridge {
namespace {

using core::testing::CreateVault;
using core::testing::kPassphrase;
using core::testing::TempDir;
namespace fs = std::filesystem;

// Parses a reply so single members can be inspected; a reply that is not JSON fails the test and
// yields a null value.
json::Value Answer(Client& client, std::string_view line) {
  const std::string text = client.Invoke(line);
  auto parsed = json::Parse(text);
  EXPECT_TRUE(parsed.has_value()) << text;
  return parsed.value_or(json::Value());
}

TEST(ClientTest, DecodingAndEchoOfTheId) {
  TempDir dir;
  auto client = Client::NewClient(dir.path());
  // Each pair is an input line and its exact reply. Lines that fail to decode, including those
  // with badly typed members such as recovery or values, get no id. Past decoding the id is echoed
  // as given. On a fresh locked directory, nope and create are stopped by the account gate, while
  // agentList and sync get past it.
  const std::pair<const char*, const char*> cases[] = {
      {"", R"({"error":"请求格式不正确","ok":false})"},
      {"not json", R"({"error":"请求格式不正确","ok":false})"},
      {R"({"action":""})", R"({"error":"请求格式不正确","ok":false})"},
      {R"({"action":"status","recovery":"yes"})", R"({"error":"请求格式不正确","ok":false})"},
      {R"({"action":"status","capture":{"confirm":"yes"}})", R"({"error":"请求格式不正确","ok":false})"},
      {R"({"action":"status","values":[]})", R"({"error":"请求格式不正确","ok":false})"},
      {R"({"action":"agentList","id":"<&>"})", R"({"error":"library_unavailable","id":"<&>","ok":false})"},
      {R"({"action":"nope","id":1})", R"({"error":"请先登录并完成云端同步","id":1,"ok":false})"},
      {R"({"action":"create","id":2})", R"({"error":"请先登录并完成云端同步","id":2,"ok":false})"},
      {R"({"action":"sync","id":3})",
       R"({"data":{"config":{},"exists":false,"groups":[],"pending":0,"pendingPairing":null,)"
       R"("status":"资料库已锁定","unlocked":false},"id":3,"ok":true})"},
  };
  for (auto [line, want] : cases) EXPECT_EQ(client->Invoke(line), want) << line;

  // The id has more digits than any 64-bit integer and is echoed digit for digit; the text after
  // the object does not stop the request from succeeding.
  const std::string big_id = R"({"action":"status","id":123456789012345678901234567890} {"x":1})";
  const std::string answer = client->Invoke(big_id);
  EXPECT_NE(answer.find(R"("id":123456789012345678901234567890,"ok":true})"), std::string::npos) << answer;
  // A request without an id is answered with id null.
  EXPECT_EQ(Answer(*client, R"({"action":"status"})").Find("id")->type(), json::Type::kNull);
  // One byte over kMaxRequestSize is refused before any decoding.
  EXPECT_EQ(client->Invoke(std::string(kMaxRequestSize + 1, ' ')), R"({"error":"请求过大","ok":false})");
}

// Members nobody reads are skipped without being built; what is kept has a
// budget of values, so a line never costs many times its size in memory.
TEST(ClientTest, RequestLinesBuildOnlyBoundedKnownMembers) {
  TempDir dir;
  auto client = Client::NewClient(dir.path());
  std::string many;
  // The line holds 70001 empty arrays, about 210000 bytes. As an unknown member they are skipped
  // and the handler runs; as the id they exceed the value budget, and the line is malformed.
  for (int i = 0; i < 70000; ++i) many += "[],";
  many += "[]";
  const std::string unknown = R"({"action":"agentList","id":7,"extra":[)" + many + "]}";
  EXPECT_EQ(client->Invoke(unknown), R"({"error":"library_unavailable","id":7,"ok":false})");
  const std::string known = R"({"action":"agentList","id":[)" + many + "]}";
  EXPECT_EQ(client->Invoke(known), R"({"error":"请求格式不正确","ok":false})");
  // A skipped member is still checked for syntax: the trailing comma makes the whole line
  // malformed.
  const std::string broken = R"({"action":"agentList","id":7,"extra":[1,]})";
  EXPECT_EQ(client->Invoke(broken), R"({"error":"请求格式不正确","ok":false})");
}

TEST(ClientTest, LockedStatusReportHasExactlyTheLockedMembers) {
  TempDir dir;
  auto client = Client::NewClient(dir.path());
  // A directory without a vault reports the locked shape, and lock on it returns the same report.
  EXPECT_EQ(client->Invoke(R"({"action":"status"})"),
            R"({"data":{"config":{},"exists":false,"groups":[],"pending":0,"pendingPairing":null,)"
            R"("status":"资料库已锁定","unlocked":false},"id":null,"ok":true})");
  EXPECT_EQ(client->Invoke(R"({"action":"lock","id":"x"})"),
            R"({"data":{"config":{},"exists":false,"groups":[],"pending":0,"pendingPairing":null,)"
            R"("status":"资料库已锁定","unlocked":false},"id":"x","ok":true})");
}

TEST(ClientTest, UnlockAnswersWithTheReportOrTheErrorAlone) {
  TempDir dir;
  { auto created = CreateVault(dir.path()); }
  auto client = Client::NewClient(dir.path());
  // A wrong passphrase yields the error alone, with no data member.
  EXPECT_EQ(client->Invoke(R"({"action":"unlock","passphrase":"wrong but sixteen+"})"),
            R"({"error":"unable to unlock vault","id":null,"ok":false})");
  const json::Value report =
      Answer(*client, std::string(R"({"action":"unlock","passphrase":")") + kPassphrase + "\"}").Find("data")->as_object();
  EXPECT_TRUE(report.Find("unlocked")->as_bool());
  EXPECT_EQ(report.Find("status")->as_string(), "等待云端同步");
  EXPECT_EQ(report.Find("lastSuccessAt")->as_number().text, "0");
  // Identifiers are checked only by length, 36 characters.
  EXPECT_EQ(report.Find("vaultId")->as_string().size(), 36u);
  EXPECT_EQ(report.Find("deviceId")->as_string().size(), 36u);
  const json::Value& config = *report.Find("config");
  EXPECT_FALSE(config.Find("captureEnabled")->as_bool());
  EXPECT_EQ(config.Find("retentionDays")->as_number().text, "0");
  EXPECT_EQ(config.Find("excludedApps")->as_string().size(), 158u);
  // ocrEnabled and captureRules are absent from this config even though ValidateConfig accepts
  // both keys.
  EXPECT_EQ(config.Find("ocrEnabled"), nullptr);
  EXPECT_EQ(config.Find("captureRules"), nullptr);
  EXPECT_TRUE(config.Find("cloudRequired")->as_bool());
  EXPECT_FALSE(config.Find("connected")->as_bool());
  EXPECT_TRUE(config.Find("cloudSyncedAt")->is_null());
  // Unlocked but not signed in: the library stays behind the gate.
  EXPECT_EQ(client->Invoke(R"({"action":"list"})"), R"({"error":"请先登录并完成云端同步","id":null,"ok":false})");
  // Locking returns a report with unlocked false.
  EXPECT_FALSE(Answer(*client, R"({"action":"lock"})").Find("data")->Find("unlocked")->as_bool());
}

TEST(ClientTest, SessionLockKeepsASecondClientAway) {
  TempDir dir;
  auto first = Client::NewClient(dir.path());
  auto second = Client::NewClient(dir.path());
  // The second client failed start-up on the held lock, yet it still echoes the id with that
  // error.
  EXPECT_EQ(second->Invoke(R"({"action":"status","id":1})"),
            R"({"error":"此资料库正在由另一个客户端使用，请先退出旧进程","id":1,"ok":false})");
  // After Close the first client answers with the closed error, and the released lock lets a third
  // client start on the same directory.
  first->Close();
  EXPECT_EQ(first->Invoke(R"({"action":"status"})"), R"({"error":"客户端已关闭","id":null,"ok":false})");
  auto third = Client::NewClient(dir.path());
  EXPECT_EQ(Answer(*third, R"({"action":"status"})").Find("ok")->as_bool(), true);
}

TEST(ClientTest, StartUpFailuresAnswerEveryRequest) {
  // An empty directory fails before anything is created.
  EXPECT_EQ(Client::NewClient("")->Invoke(R"({"action":"status"})"),
            R"({"error":"资料库目录不能为空","id":null,"ok":false})");
  TempDir dir;
  // A symlink placed at the lock path is refused by the LinkStat check in start.
  fs::create_symlink(dir.Join("elsewhere"), dir.Join(".session.lock"));
  EXPECT_EQ(Client::NewClient(dir.path())->Invoke(R"({"action":"status"})"),
            R"({"error":"资料库锁路径不安全","id":null,"ok":false})");
  TempDir other;
  // A bad active-account file makes vault opening fail, and that error becomes the start-up error.
  core::testing::WriteFile(other.Join("active-account"), "bad");
  EXPECT_EQ(Client::NewClient(other.path())->Invoke(R"({"action":"status"})"),
            R"({"error":"账户缓存索引无效","id":null,"ok":false})");
}

TEST(ClientTest, LinkedDirectoryIsResolvedToItsTarget) {
  TempDir dir;
  fs::create_directory(dir.Join("real"));
  fs::create_directory_symlink(dir.Join("real"), dir.Join("link"));
  // The path runs through a directory symlink; the missing vault directory is created, and the
  // lock file lands under the resolved target.
  auto client = Client::NewClient(dir.Join("link/vault"));
  EXPECT_EQ(Answer(*client, R"({"action":"status"})").Find("ok")->as_bool(), true);
  EXPECT_TRUE(fs::exists(dir.Join("real/vault/.session.lock")));
  // The created vault directory carries owner-only permissions.
  EXPECT_EQ(fs::status(dir.Join("real/vault")).permissions() & fs::perms::all, fs::perms::owner_all);
}

}  // namespace
}  // namespace qb::bridge
