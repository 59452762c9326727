// Two core programs syncing through HAProxy in front of two service
// instances on one PostgreSQL database, while one instance is killed and the
// database restarts: the cores finish their sync through what is left, and
// every clip either core had uploaded (its outbox empty) reaches the other.
#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <thread>

#include "base/json/loose.h"
#include "base/json/writer.h"
#include "cloud/testing/cloud_process.h"
#include "cloud/testing/haproxy.h"
#include "cloud/testing/pg_cluster.h"
#include "cmd/quenbrook-core/testing/core_process.h"

namespace qb {
namespace {

using cloud::testing::CloudProcess;
using cloud::testing::TempDir;
using testing::CoreProcess;

constexpr char kEmail[] = "lb@example.org";

std::string Text(const json::Value& v) { return json::Marshal(v).value_or(""); }

bool Succeeded(const json::Value& response) {
  return response.Find("ok") != nullptr && response.Find("ok")->as_bool();
}

json::Value Data(const json::Value& response) {
  EXPECT_TRUE(Succeeded(response)) << Text(response);
  const json::Value* data = response.Find("data");
  return data != nullptr ? *data : json::Value();
}

// Adds `count` texts; their ids.
std::vector<std::string> AddTexts(CoreProcess& core, const std::string& tag, int count) {
  std::vector<std::string> ids;
  for (int i = 0; i < count; ++i) {
    const json::Value clip = Data(core.Ask(json::Object{{"action", "addText"}, {"text", tag + std::to_string(i)}}));
    ids.push_back(str(clip.Find("id")));
  }
  return ids;
}

// Syncs until the outbox is empty (failed passes are what an outage
// looks like to the core); false when it never empties.
bool SyncUntilUploaded(CoreProcess& core) {
  for (int i = 0; i < 120; ++i) {
    (void)core.Ask(json::Object{{"action", "sync"}});
    const json::Value report = core.Ask(json::Object{{"action", "status"}});
    if (Succeeded(report) && integer(Data(report).Find("pending")) == 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
  return false;
}

std::set<std::string> Library(CoreProcess& core) {
  const json::Value list = Data(core.Ask(json::Object{{"action", "list"}}));
  std::set<std::string> ids;
  for (const json::Value& clip : objects(&list)) ids.insert(str(clip.Find("id")));
  return ids;
}

TEST(LoadBalancedTest, CoresSyncThroughAKilledInstanceAndADatabaseRestart) {
  if (cloud::testing::PostgresBinDir().empty() || !cloud::testing::HaproxyAvailable()) {
    GTEST_SKIP() << "PostgreSQL server or HAProxy not installed";
  }
  std::string error;
  auto database = cloud::testing::PgCluster::Start(&error);
  ASSERT_NE(database, nullptr) << error;
  const std::vector<std::string> store{"--store", database->CreateDatabase(), "--trusted-proxy", "127.0.0.1"};
  TempDir data;
  std::vector<std::unique_ptr<CloudProcess>> instances;
  for (int i = 0; i < 2; ++i) {
    instances.push_back(CloudProcess::Start(data.Join("cloud"), store));
    ASSERT_NE(instances.back(), nullptr);
  }
  auto proxy = cloud::testing::Haproxy::Start({instances[0]->url(), instances[1]->url()}, &error);
  ASSERT_NE(proxy, nullptr) << error;

  auto a = CoreProcess::Start(QB_CORE_PROGRAM, data.Join("a"));
  auto b = CoreProcess::Start(QB_CORE_PROGRAM, data.Join("b"));
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  auto connect = [&](CoreProcess& core, const std::string& passphrase, bool recovery) {
    const json::Value code = Data(
        core.Ask(json::Object{{"action", "requestCode"}, {"endpoint", proxy->url()}, {"email", kEmail}}));
    return Data(core.Ask(json::Object{{"action", "connect"},
                                      {"endpoint", proxy->url()},
                                      {"email", kEmail},
                                      {"code", str(code.Find("devCode"))},
                                      {"passphrase", passphrase},
                                      {"recovery", recovery}}));
  };
  const std::string recovery = str(connect(*a, "first device passphrase", false).Find("recovery"));
  ASSERT_FALSE(recovery.empty());
  connect(*b, recovery, true);

  // Both write while the service loses an instance, then its database.
  std::vector<std::string> from_a = AddTexts(*a, "a-before-", 10);
  std::vector<std::string> from_b = AddTexts(*b, "b-before-", 10);
  std::thread syncing_a([&] { (void)a->Ask(json::Object{{"action", "sync"}}); });
  std::thread syncing_b([&] { (void)b->Ask(json::Object{{"action", "sync"}}); });
  instances[0]->Kill();
  syncing_a.join();
  syncing_b.join();
  for (const std::string& id : AddTexts(*a, "a-between-", 10)) from_a.push_back(id);
  std::thread restarting([&] { EXPECT_TRUE(database->Restart()); });
  std::thread syncing([&] { (void)a->Ask(json::Object{{"action", "sync"}}); });
  for (const std::string& id : AddTexts(*b, "b-between-", 10)) from_b.push_back(id);
  restarting.join();
  syncing.join();

  // Everything each core uploaded reaches the other through the survivor.
  ASSERT_TRUE(SyncUntilUploaded(*a));
  ASSERT_TRUE(SyncUntilUploaded(*b));
  ASSERT_TRUE(SyncUntilUploaded(*a));
  const std::set<std::string> on_a = Library(*a);
  const std::set<std::string> on_b = Library(*b);
  for (const std::string& id : from_a) EXPECT_TRUE(on_b.count(id)) << id << " from A is missing on B";
  for (const std::string& id : from_b) EXPECT_TRUE(on_a.count(id)) << id << " from B is missing on A";
  EXPECT_EQ(a->Finish(), 0);
  EXPECT_EQ(b->Finish(), 0);
}

}  // namespace
}  // namespace qb
