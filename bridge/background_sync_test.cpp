// The background loop of a client against the scripted loopback service,
// which records every request: what wakes it, what it sends and how it
// meets requests and Close. Also the cloud-ready gate and the account
// actions that need no real service.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "base/json/reader.h"
#include "base/json/writer.h"
#include "bridge/client.h"
#include "core/clips/clips.h"
#include "core/crypto/crypto.h"
#include "core/crypto/seal_contexts.h"
#include "core/vault/testing/vault_fixture.h"
#include "protocol/statement_signature.h"
#include "sync/testing/scripted_server.h"

namespace qb::bridge {
namespace {

using namespace std::chrono_literals;
using core::testing::kPassphrase;
using sync::testing::Reply;
using sync::testing::ScriptedServer;

constexpr char kAccount[] = "acct-1";
constexpr LoopTiming kWakeOnly{.tick = 1h, .wake_delay = 200ms, .pass_deadline = 12s};

std::string Text(const json::Value& v) { return json::Marshal(v).value(); }

// A vault signed in to the scripted service with a completed first sync and
// one change waiting in its outbox; the service answers an idle cycle.
class BackgroundSyncTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto created = core::testing::CreateVault(dir_.path());
    core::Vault& v = *created.vault;
    auto added = core::AddText(v, "made before the start", "", std::nullopt);
    ASSERT_TRUE(added);
    clip_id_ = added->Find("id")->as_string();
    json::Object settings{{"endpoint", server_.endpoint()},
                          {"token", "tok"},
                          {"accountId", kAccount},
                          {"proofVersion", 0},
                          {"cloudSyncedAt", 1}};
    for (const auto& [key, value] : extra_settings_) settings.insert_or_assign(key, value);
    ASSERT_TRUE(v.UpdateConfig(settings));
    const core::Envelope env = v.Envelope().value();
    const core::Access access = v.Access(kPassphrase).value();
    const core::State s = v.Snapshot().value();
    device_id_ = s.device_id;
    const std::string proof =
        protocol::SignStatement(access.secrets.root_secret,
                                json::Array{"enroll", kAccount, env.vault_id, s.device_id, s.device_public, "ch"})
            .value();
    const core::Box name = core::Seal("This Mac", access.secrets.key, core::DeviceNameContext(s.device_id)).value();
    const json::Value device = json::Object{{"id", s.device_id},
                                            {"public_key", s.device_public},
                                            {"name_cipher", Text(name.ToJson())},
                                            {"certificate", Text(json::Object{{"challenge", "ch"}, {"proof", proof}})}};
    server_.Answer("GET", "/vault", Reply(200, Text(json::Object{{"vault", json::Object{{"id", env.vault_id},
                                                                                        {"root_key", env.root_public},
                                                                                        {"envelope", ""},
                                                                                        {"epoch", access.secrets.epoch},
                                                                                        {"version", 1}}}})));
    server_.Answer("GET", "/devices", Reply(200, Text(json::Object{{"devices", json::Array{device}}})));
    server_.Answer("GET", "/operations", Reply(200, R"({"operations":[]})"));
    server_.Answer("POST", "/operations", Reply(200, R"({"cursor":1})"));
    server_.Answer("POST", "/devices/metadata", Reply(200, "{}"));
    server_.Answer("GET", "/events", Reply(200, R"({"events":[]})"));
  }

  std::unique_ptr<Client> Open(const LoopTiming& timing) { return Client::NewClient(dir_.path(), timing); }
  json::Value Ask(Client& client, const std::string& line) { return json::Parse(client.Invoke(line)).value(); }
  void Unlock(Client& client) {
    const json::Value answer = Ask(client, std::string(R"({"action":"unlock","passphrase":")") + kPassphrase + "\"}");
    ASSERT_TRUE(answer.Find("ok")->as_bool()) << Text(answer);
  }
  size_t RequestsTo(const std::string& method, const std::string& path) {
    size_t n = 0;
    for (const auto& r : server_.Requests()) n += r.method == method && r.target.starts_with(path);
    return n;
  }
  // Each pass starts its sync by reading the cloud vault.
  size_t Passes() { return RequestsTo("GET", "/vault"); }
  // Waits (briefly) until `n` passes have run and the last one has ended.
  bool WaitForPasses(size_t n) {
    for (int i = 0; i < 1000; ++i) {
      if (Passes() >= n && RequestsTo("GET", "/devices") >= 2 * n) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }

  core::testing::TempDir dir_;
  ScriptedServer server_;
  std::string device_id_;
  std::string clip_id_;  // the clip made before the start
  json::Object extra_settings_;  // set by a derived fixture's constructor, stored over the defaults
};

TEST_F(BackgroundSyncTest, LockedVaultSendsNothing) {
  auto client = Open({.tick = 50ms, .wake_delay = 10ms, .pass_deadline = 12s});
  std::this_thread::sleep_for(300ms);  // several ticks
  EXPECT_TRUE(server_.Requests().empty());
  // After "lock" the passes stop again.
  ASSERT_NO_FATAL_FAILURE(Unlock(*client));
  ASSERT_TRUE(WaitForPasses(1));
  EXPECT_TRUE(Ask(*client, R"({"action":"lock"})").Find("ok")->as_bool());
  const size_t sent = server_.Requests().size();
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(server_.Requests().size(), sent);
  client->Close();
}

TEST_F(BackgroundSyncTest, UnlockWakesAPassThatUploadsAndRefreshesDevices) {
  auto client = Open(kWakeOnly);
  ASSERT_NO_FATAL_FAILURE(Unlock(*client));
  ASSERT_TRUE(WaitForPasses(1));
  EXPECT_EQ(RequestsTo("POST", "/operations"), 1u);
  const json::Value report = *Ask(*client, R"({"action":"status"})").Find("data");
  EXPECT_EQ(report.Find("pending")->as_number().text, "0");
  EXPECT_EQ(report.Find("status")->as_string(), "历史已保存到云端；附件按需缓存");
  // The device list the pass fetched is what the vault shows for this device.
  EXPECT_EQ(Ask(*client, R"({"action":"renameDevice","deviceId":")" + device_id_ + R"(","name":"Desk"})")
                .Find("data")
                ->Find("name")
                ->as_string(),
            "Desk");
  client->Close();
}

TEST_F(BackgroundSyncTest, PassWithNothingToDoOnlyReads) {
  // No ticks: a tick's pass between the first pass and "lock" would be
  // counted as the second pass before the unlock's own pass ran.
  auto client = Open({.tick = 1h, .wake_delay = 10ms, .pass_deadline = 12s});
  ASSERT_NO_FATAL_FAILURE(Unlock(*client));
  ASSERT_TRUE(WaitForPasses(1));
  ASSERT_EQ(Ask(*client, R"({"action":"lock"})").Find("ok")->as_bool(), true);
  const size_t before = server_.Requests().size();
  ASSERT_NO_FATAL_FAILURE(Unlock(*client));
  ASSERT_TRUE(WaitForPasses(2));
  client->Close();
  // The second pass found its change uploaded and its descriptor published.
  std::vector<std::string> sent;
  const auto requests = server_.Requests();
  for (size_t i = before; i < requests.size(); ++i) {
    const std::string& target = requests[i].target;
    sent.push_back(requests[i].method + " " + target.substr(0, target.find('?')));
  }
  ASSERT_GE(sent.size(), 4u);
  sent.resize(4);
  EXPECT_EQ(sent, (std::vector<std::string>{"GET /vault", "GET /devices", "GET /operations",
                                            "GET /devices"}));
}

TEST_F(BackgroundSyncTest, QuickChangesCoalesceIntoOnePassAndAtMostOneMore) {
  auto client = Open(kWakeOnly);
  ASSERT_NO_FATAL_FAILURE(Unlock(*client));
  ASSERT_TRUE(WaitForPasses(1));
  const size_t before = Passes();
  for (int i = 0; i < 10; ++i) {
    const std::string line = R"({"action":"addText","text":"change )" + std::to_string(i) + "\"}";
    ASSERT_TRUE(Ask(*client, line).Find("ok")->as_bool());
  }
  ASSERT_TRUE(WaitForPasses(before + 1));
  std::this_thread::sleep_for(kWakeOnly.wake_delay * 4);
  EXPECT_GE(Passes(), before + 1);
  EXPECT_LE(Passes(), before + 2);
  EXPECT_EQ(RequestsTo("POST", "/operations"), 11u);
  client->Close();
}

TEST_F(BackgroundSyncTest, ConfigNeverWakesTheLoop) {
  auto client = Open(kWakeOnly);
  ASSERT_NO_FATAL_FAILURE(Unlock(*client));
  ASSERT_TRUE(WaitForPasses(1));
  ASSERT_TRUE(Ask(*client, R"({"action":"config","values":{"captureEnabled":true}})").Find("ok")->as_bool());
  std::this_thread::sleep_for(kWakeOnly.wake_delay * 4);
  EXPECT_EQ(Passes(), 1u);
  client->Close();
}

TEST_F(BackgroundSyncTest, ChangeMadeWhileARequestHoldsTheMutexIsSyncedAtTheNextTick) {
  auto client = Open({.tick = 2s, .wake_delay = 300ms, .pass_deadline = 12s});
  ASSERT_NO_FATAL_FAILURE(Unlock(*client));
  ASSERT_TRUE(WaitForPasses(1));
  ASSERT_EQ(RequestsTo("POST", "/operations"), 1u);
  auto slow = Reply(200, R"({"events":[]})");
  slow.delay = 1s;
  server_.Answer("GET", "/events", slow);
  // The change's wake-up falls inside the slow request, so its pass is
  // skipped; the change waits in the outbox for the next tick.
  ASSERT_TRUE(Ask(*client, R"({"action":"renameDevice","deviceId":")" + device_id_ + R"(","name":"Desk"})")
                  .Find("ok")
                  ->as_bool());
  std::thread request([&] { (void)client->Invoke(R"({"action":"events"})"); });
  request.join();
  EXPECT_EQ(RequestsTo("POST", "/operations"), 1u);
  for (int i = 0; i < 500 && RequestsTo("POST", "/operations") < 2; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(RequestsTo("POST", "/operations"), 2u);
  client->Close();
}

TEST_F(BackgroundSyncTest, CloseWaitsForARunningPassAndEndsIt) {
  auto stuck = Reply(200, "");
  stuck.never_answer = true;
  server_.Answer("GET", "/operations", stuck);
  auto client = Open(kWakeOnly);
  ASSERT_NO_FATAL_FAILURE(Unlock(*client));
  while (RequestsTo("GET", "/operations") == 0) std::this_thread::sleep_for(1ms);
  client->Close();  // cancels the pass's request instead of waiting it out
  EXPECT_EQ(RequestsTo("GET", "/devices"), 1u) << "the pass ended before its device refresh";
  EXPECT_EQ(Ask(*client, R"({"action":"status"})").Find("error")->as_string(), "客户端已关闭");
}

constexpr int64_t kDay = 86400000;

int64_t SystemMillis() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

struct ExpiryCase {
  const char* name;
  json::Value token;        // null: signed out
  int64_t expires_in_days;  // session expiry from the real now; 0: none known
  const char* status_after_pass;
  bool removed;
};

// Clips are kept one day, and the client runs two days ahead of the clip
// made at the start, so that clip has expired; the session decides whether
// a pass removes it.
class ExpiryTest : public BackgroundSyncTest, public ::testing::WithParamInterface<ExpiryCase> {
 protected:
  ExpiryTest() {
    const ExpiryCase& c = GetParam();
    const int64_t expires = c.expires_in_days == 0 ? 0 : SystemMillis() + c.expires_in_days * kDay;
    extra_settings_ = json::Object{{"token", c.token}, {"sessionExpires", expires}, {"retentionDays", 1}};
  }
  ~ExpiryTest() override { SetClockForTesting({}); }

  std::string StatusText(Client& client) {
    return Ask(client, R"({"action":"status"})").Find("data")->Find("status")->as_string();
  }
  // Reads the closed client's vault from its file.
  bool ClipRemoved() {
    auto vault = core::Vault::OpenVault(dir_.path());
    EXPECT_TRUE(vault);
    EXPECT_TRUE((*vault)->Unlock(kPassphrase, false));
    const core::State state = (*vault)->Snapshot().value();
    const json::Value record = core::testing::StoredRecord(state, clip_id_);
    const json::Value* deleted = record.Find("deleted");
    return deleted != nullptr && deleted->as_bool();
  }
};

TEST_P(ExpiryTest, ExpiredClipsGoOnlyWithAnAuthorisedSession) {
  const ExpiryCase& c = GetParam();
  SetClockForTesting([] { return SystemMillis() + 2 * kDay; });  // before the client's threads start
  // Passes repeat, so one skipped while the status is read is made up soon.
  auto client = Open({.tick = 100ms, .wake_delay = 10ms, .pass_deadline = 12s});
  ASSERT_NO_FATAL_FAILURE(Unlock(*client));
  for (int i = 0; i < 1000 && StatusText(*client) != c.status_after_pass; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(StatusText(*client), c.status_after_pass);
  client->Close();
  EXPECT_EQ(ClipRemoved(), c.removed);
}

INSTANTIATE_TEST_SUITE_P(
    Sessions, ExpiryTest,
    ::testing::Values(ExpiryCase{"SignedOut", json::Value(), 0, "请登录并连接云端", false},
                      ExpiryCase{"SessionExpired", json::Value("tok"), 1, "历史已保存到云端；附件按需缓存", false},
                      ExpiryCase{"NoKnownExpiry", json::Value("tok"), 0, "历史已保存到云端；附件按需缓存", true},
                      ExpiryCase{"SessionValid", json::Value("tok"), 30, "历史已保存到云端；附件按需缓存", true}),
    [](const ::testing::TestParamInfo<ExpiryCase>& tested) { return std::string(tested.param.name); });

TEST_F(BackgroundSyncTest, GateWhileLockedAndSyncAnsweredWithTheReport) {
  auto client = Open(kWakeOnly);
  const std::pair<const char*, const char*> cases[] = {
      {R"({"action":"list","id":1})", R"({"error":"请先登录并完成云端同步","id":1,"ok":false})"},
      {R"({"action":"noSuchAction","id":2})", R"({"error":"请先登录并完成云端同步","id":2,"ok":false})"},
      {R"({"action":"devices","id":3})", R"({"error":"请先登录并完成云端同步","id":3,"ok":false})"},
      {R"({"action":"sync","id":4})",
       R"({"data":{"config":{},"exists":true,"groups":[],"pending":0,"pendingPairing":null,)"
       R"("status":"资料库已锁定","unlocked":false},"id":4,"ok":true})"},
      {R"({"action":"requireAccount","deviceInfo":null,"id":5})",
       R"({"data":{"config":{},"exists":true,"groups":[],"pending":0,"pendingPairing":null,)"
       R"("status":"资料库已锁定","unlocked":false},"id":5,"ok":true})"},
  };
  for (auto [line, want] : cases) EXPECT_EQ(client->Invoke(line), want) << line;
  EXPECT_TRUE(server_.Requests().empty());
}

TEST_F(BackgroundSyncTest, AccountActionsPassTheEngineResults) {
  auto client = Open(kWakeOnly);
  ASSERT_NO_FATAL_FAILURE(Unlock(*client));
  ASSERT_TRUE(WaitForPasses(1));
  // A failed device fetch fails the rename before anything changes.
  server_.Answer("GET", "/devices", Reply(500, R"({"error":"down"})"));
  const json::Value refused =
      Ask(*client, R"({"action":"renameDevice","deviceId":")" + device_id_ + R"(","name":"Never"})");
  EXPECT_FALSE(refused.Find("ok")->as_bool());
  EXPECT_EQ(refused.Find("data"), nullptr);
  // A failed sync answers the report with the engine's new status text.
  server_.Answer("GET", "/vault", Reply(500, R"({"error":"down"})"));
  const json::Value failed = Ask(*client, R"({"action":"sync"})");
  EXPECT_FALSE(failed.Find("ok")->as_bool());
  EXPECT_FALSE(failed.Find("error")->as_string().empty());
  EXPECT_EQ(failed.Find("data")->Find("status")->as_string(), "同步失败，待上传内容已暂存，将自动重试");
  EXPECT_EQ(client->Invoke(R"({"action":"events","id":1})"), R"({"data":[],"id":1,"ok":true})");
  const json::Value info = Ask(*client, R"({"action":"requireAccount","deviceInfo":{"name":"Desk","model":"M",)"
                                        R"("platform":"linux","osVersion":"6"}})");
  EXPECT_TRUE(info.Find("data")->Find("unlocked")->as_bool());
  EXPECT_FALSE(Ask(*client, R"({"action":"validateRecovery","text":"nonsense"})").Find("ok")->as_bool());
  // Signing out ends the session, so the library is behind the gate again.
  EXPECT_EQ(client->Invoke(R"({"action":"disconnect","id":3})"), R"({"id":3,"ok":true})");
  EXPECT_EQ(client->Invoke(R"({"action":"events","id":4})"), R"({"error":"请先登录并完成云端同步","id":4,"ok":false})");
  client->Close();
}

}  // namespace
}  // namespace qb::bridge
