// Several instances of the service on one store: whatever decides an
// answer is in the store, so an instance answers as any other would.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <set>
#include <thread>

#include "base/json/loose.h"
#include "base/sha256.h"
#include "cloud/testing/cloud_process.h"
#include "cloud/testing/test_client.h"
#include "cloud/testing/test_store.h"

namespace qb::cloud {
namespace {

using testing::Answer;
using testing::Body;
using testing::CloudProcess;
using testing::Send;
using testing::TempDir;
using testing::TestAccount;

// Instances started at the same moment on one data directory (one store).
std::vector<std::unique_ptr<CloudProcess>> StartTogether(const std::string& data_dir, size_t count) {
  // The store is made once, before the race, as an operator would make it.
  (void)testing::StoreArguments(data_dir);
  std::vector<std::unique_ptr<CloudProcess>> out(count);
  std::vector<std::thread> starting;
  for (size_t i = 0; i < count; ++i) {
    starting.emplace_back([&, i] { out[i] = CloudProcess::Start(data_dir); });
  }
  for (auto& t : starting) t.join();
  return out;
}

TEST(InstancesTest, StartedTogetherOnAnEmptyStoreAllComeUpAndShareIt) {
  TempDir dir;
  const auto instances = StartTogether(dir.Join("data"), 3);
  for (const auto& instance : instances) ASSERT_NE(instance, nullptr);
  const json::Value first = TestAccount::SignIn(instances[0]->url(), "together@example.org", "a long enough password");
  for (const auto& instance : instances) {
    const Answer again =
        Send(instance->url(), "POST", "/auth/password",
             Body({{"email", "together@example.org"}, {"code", ""}, {"password", "a long enough password"}}));
    ASSERT_EQ(again.status, 200) << again.body;
    EXPECT_EQ(qb::str(again.Json().Find("accountId")), qb::str(first.Find("accountId")));
  }
}

TEST(InstancesTest, MigrateOnlyPreparesTheStoreAndExits) {
  TempDir dir;
  std::vector<std::string> args{"--data-dir", dir.Join("data"), "--migrate-only"};
  const std::vector<std::string> store = testing::StoreArguments(dir.Join("data"));
  args.insert(args.end(), store.begin(), store.end());
  std::string err;
  ASSERT_EQ(testing::RunCloudProgram(args, &err), 0) << err;
  ASSERT_EQ(testing::RunCloudProgram(args, &err), 0) << err;
  auto service = CloudProcess::Start(dir.Join("data"));
  ASSERT_NE(service, nullptr);
  TestAccount::SignIn(service->url(), "migrated@example.org");
}

class TwoInstancesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    first_ = CloudProcess::Start(dir_.Join("data"));
    second_ = CloudProcess::Start(dir_.Join("data"));
    ASSERT_NE(first_, nullptr);
    ASSERT_NE(second_, nullptr);
    account_ = TestAccount::Create(first_->url(), "two@example.org");
  }
  // The account as seen through the other instance.
  TestAccount ThroughSecond() const {
    TestAccount a = account_;
    a.url = second_->url();
    return a;
  }

  TempDir dir_;
  std::unique_ptr<CloudProcess> first_;
  std::unique_ptr<CloudProcess> second_;
  TestAccount account_;
};

TEST_F(TwoInstancesTest, SignedInThroughOneSyncsThroughTheOther) {
  const TestAccount other = ThroughSecond();
  ASSERT_EQ(other.Signed("GET", "/auth/me").status, 200);
  ASSERT_EQ(other.Signed("POST", "/operations", other.Packet("p1", 1)).status, 200);
  ASSERT_EQ(account_.Signed("POST", "/operations", account_.Packet("p2", 2)).status, 200);
  for (const TestAccount* reader : {static_cast<const TestAccount*>(&account_), &other}) {
    const std::vector<json::Value> rows = reader->Page(0);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(qb::str(rows[0].Find("packet")->Find("id")), "p1");
    EXPECT_EQ(qb::str(rows[1].Find("packet")->Find("id")), "p2");
  }
}

TEST_F(TwoInstancesTest, ANonceUsedOnOneIsRefusedOnTheOther) {
  const std::string body = account_.Packet("p1", 1);
  const testing::ProofParts parts = account_.FreshProof(body);
  ASSERT_EQ(account_.SignedWith("POST", "/operations", body, parts).status, 200);
  const Answer replay = ThroughSecond().SignedWith("POST", "/operations", body, parts);
  EXPECT_EQ(replay.status, 401);
  EXPECT_EQ(replay.Code(), "unauthorized");
}

TEST_F(TwoInstancesTest, ACodeStartedOnOneVerifiesOnTheOtherOnce) {
  const Answer started = Send(first_->url(), "POST", "/auth/start", Body({{"email", "code@example.org"}}));
  ASSERT_EQ(started.status, 200) << started.body;
  const std::string code = qb::str(started.Json().Find("devCode"));
  const std::string verify = Body({{"email", "code@example.org"}, {"code", code}});
  EXPECT_EQ(Send(second_->url(), "POST", "/auth/verify", verify).status, 200);
  EXPECT_EQ(Send(first_->url(), "POST", "/auth/verify", verify).Code(), "invalid_code");
}

TEST_F(TwoInstancesTest, RefreshAndRevocationHoldOnBoth) {
  const Answer refreshed = account_.Signed("POST", "/auth/refresh", "{}");
  ASSERT_EQ(refreshed.status, 200) << refreshed.body;
  EXPECT_EQ(ThroughSecond().Signed("GET", "/devices").Code(), "unauthorized");
  TestAccount renewed = ThroughSecond();
  renewed.token = qb::str(refreshed.Json().Find("token"));
  EXPECT_EQ(renewed.Signed("GET", "/devices").status, 200);

  // Revoked through the first instance, refused by the second.
  const TestAccount other = account_.AnotherDevice();
  const std::string revoke =
      Body({{"deviceId", renewed.device.id},
            {"proof", other.RootSign({"revoke", other.account_id, other.vault_id, renewed.device.id, int64_t{1}})}});
  ASSERT_EQ(other.Signed("POST", "/devices/revoke", revoke).status, 200);
  EXPECT_EQ(renewed.Signed("GET", "/devices").Code(), "device_revoked");
}

// The database server restarts under traffic: requests caught by it fail
// cleanly (503 "try_later"), later ones succeed without restarting the
// service, and every acknowledged operation is in the log.
TEST(StoreRestartTest, ServiceRecoversWhenTheDatabaseRestarts) {
  if (!testing::TestingOnPostgres()) GTEST_SKIP() << "a PostgreSQL server restart";
  TempDir dir;
  auto service = CloudProcess::Start(dir.Join("data"));
  ASSERT_NE(service, nullptr);
  const TestAccount account = TestAccount::Create(service->url(), "restart@example.org");
  std::atomic<bool> stop{false};
  std::atomic<size_t> acknowledged_count{0};
  std::vector<std::string> acknowledged;  // read once the poster is done
  std::vector<std::string> unexpected;
  std::thread poster([&] {
    for (int i = 1; !stop.load(); ++i) {
      const std::string id = "r" + std::to_string(i);
      const Answer a = account.Signed("POST", "/operations", account.Packet(id, i));
      if (a.status == 200) {
        acknowledged.push_back(id);
        ++acknowledged_count;
      } else if (a.status != 503 || a.Code() != "try_later") {
        unexpected.push_back(std::to_string(a.status) + " " + a.body);
      }
    }
  });
  while (acknowledged_count.load() < 5) std::this_thread::yield();
  const bool restarted = testing::SharedCluster()->Restart();
  const size_t before = acknowledged_count.load();
  while (restarted && acknowledged_count.load() < before + 5) std::this_thread::yield();
  stop = true;
  poster.join();
  ASSERT_TRUE(restarted);
  EXPECT_TRUE(unexpected.empty()) << unexpected.front();
  std::set<std::string> logged;
  for (int64_t cursor = 0;;) {
    const std::vector<json::Value> rows = account.Page(cursor);
    for (const json::Value& r : rows) {
      cursor = qb::integer(r.Find("cursor"));
      logged.insert(qb::str(r.Find("packet")->Find("id")));
    }
    if (rows.size() < 100) break;
  }
  for (const std::string& id : acknowledged) EXPECT_TRUE(logged.count(id)) << id << " was acknowledged but is lost";
}

// Appends of one account queue on its lock: the second waits for the first
// to commit and then runs once, with the next cursor, instead of failing
// and running again. An append of another account passes meanwhile, and
// neither it nor the one it overtook has to run again.
TEST(InstancesTest, AppendsOfOneAccountQueueAndOthersPassThrough) {
  if (!testing::TestingOnPostgres()) GTEST_SKIP() << "SQLite runs one writer at a time";
  TempDir dir;
  auto stores = testing::OpenTestStores(dir.Join("data"));
  ASSERT_TRUE(stores);
  Store& store = *stores->store;
  ASSERT_TRUE(store.Transact([](StoreTx& tx) -> Status {
    RETURN_IF_ERROR(tx.InsertAccount({"a1", "a1@example.org", "", "", 1}));
    return tx.InsertAccount({"a2", "a2@example.org", "", "", 1});
  }));
  struct Append {
    std::atomic<int> runs{0};
    std::atomic<int64_t> cursor{0};
    std::atomic<bool> done{false};
  };
  // Reads the log, appends, calls `holding` before the commit.
  auto append = [&](const std::string& account, const std::string& packet_id, Append& out,
                    const std::function<void()>& holding) {
    const Status committed = store.Transact(
        [&](StoreTx& tx) -> Status {
          ++out.runs;
          RETURN_IF_ERROR(tx.LockAccount(account));
          ASSIGN_OR_RETURN(auto earlier, tx.OperationByPacket(account, packet_id));
          if (earlier) return Fail("appended twice");
          ASSIGN_OR_RETURN(int64_t cursor, tx.AppendOperation(account, packet_id, "d", "{}", 1));
          out.cursor = cursor;
          holding();
          return {};
        },
        Store::Durability::kFlushed, Store::Isolation::kAccountLocked);
    EXPECT_TRUE(committed) << committed.error().text();
    out.done = true;
  };
  Append first, second, other;
  std::atomic<bool> held{false};
  std::atomic<bool> release{false};
  std::thread holder([&] {
    append("a1", "p1", first, [&] {
      held = true;
      while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    });
  });
  while (!held) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  std::thread queued([&] { append("a1", "p2", second, [] {}); });
  append("a2", "q1", other, [] {});
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(second.done) << "an append of the account passed one that holds its lock";
  release = true;
  holder.join();
  queued.join();
  EXPECT_EQ(first.cursor, 1);
  EXPECT_EQ(second.cursor, 2);
  EXPECT_EQ(other.cursor, 1);
  for (const Append* a : {&first, &second, &other}) EXPECT_EQ(a->runs, 1) << "ran again after a conflict";
}

// A post reads its session and device before it takes the account's lock.
// Whatever ends them (a revocation, the sessions ended by an account's
// deletion request) must not be followed by the post: it is either
// answered first or refused. A row lock held from outside stops the post
// at a chosen step, with the ending request racing it.
TEST(InstancesTest, APostNeverLandsAfterItsDeviceOrSessionEnded) {
  if (!testing::TestingOnPostgres()) GTEST_SKIP() << "SQLite runs one writer at a time";
  struct Case {
    std::string name;
    bool ending_first;  // the ending request is stopped first, else the post
    // The row the holder locks, and the ending request.
    std::function<std::string(const TestAccount& poster)> held_row;
    std::function<Answer(const TestAccount& poster, const TestAccount& other)> end;
  };
  const std::vector<Case> cases = {
      {"revocation passes a post between its device read and its lock", true,
       [](const TestAccount& poster) { return "devices WHERE id = '" + poster.device.id + "'"; },
       [](const TestAccount& poster, const TestAccount& other) {
         return other.Signed("POST", "/devices/revoke",
                             Body({{"deviceId", poster.device.id},
                                   {"proof", other.RootSign({"revoke", other.account_id, other.vault_id,
                                                             poster.device.id, int64_t{1}})}}));
       }},
      {"deletion request while a post holds the lock", false,
       [](const TestAccount&) { return std::string("chunks WHERE id = 'held'"); },
       [](const TestAccount&, const TestAccount& other) {
         return other.Signed("POST", "/account/deletion", Body({{"confirm", true}}));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const auto service = CloudProcess::Start(dir.Join("data"));
    ASSERT_NE(service, nullptr);
    const TestAccount poster = TestAccount::Create(service->url(), "ended@example.org");
    const TestAccount other = poster.AnotherDevice();
    const std::string bytes(64, 'h');
    ASSERT_EQ(poster.Signed("POST", "/assets/init",
                            Body({{"id", "held"}, {"size", static_cast<int64_t>(bytes.size())},
                                  {"digest", Sha256Hex(bytes)}}))
                  .status,
              200);
    ASSERT_EQ(poster.Signed("PUT", "/assets/held", bytes).status, 200);

    const std::string uri = testing::StoreArguments(dir.Join("data")).at(1);
    const std::string hold = "BEGIN; SELECT 1 FROM " + c.held_row(poster) + " FOR UPDATE; SELECT pg_sleep(2); COMMIT;";
    std::thread holder([&] { EXPECT_EQ(testing::SharedCluster()->RunTool("psql", {uri, "-c", hold}), 0); });
    const auto pause = [] { std::this_thread::sleep_for(std::chrono::milliseconds(500)); };
    using Clock = std::chrono::steady_clock;
    struct Timed {
      Answer answer;
      Clock::time_point at;
    };
    Timed ended, posted;
    const auto end = [&] { ended = {c.end(poster, other), Clock::now()}; };
    const auto post = [&] { posted = {poster.Signed("POST", "/operations", poster.Packet("late", 1, {"held"})), Clock::now()}; };
    pause();
    std::thread first(c.ending_first ? std::function<void()>(end) : std::function<void()>(post));
    pause();
    (c.ending_first ? std::function<void()>(post) : std::function<void()>(end))();
    holder.join();
    first.join();
    EXPECT_EQ(ended.answer.status, 200) << ended.answer.body;
    if (posted.answer.status == 200) {
      EXPECT_LT(posted.at, ended.at) << "a post was appended after its device or session ended";
    } else {
      EXPECT_TRUE(posted.answer.Code() == "device_revoked" || posted.answer.Code() == "unauthorized")
          << posted.answer.body;
    }
  }
}

// A chunk's upload and the clean-up's removal of its bytes must not
// interleave, whichever instances they run on: the store's lock of a chunk
// id holds for every process that shares the store.
TEST(InstancesTest, AChunkLockOfTheStoreHoldsForEveryInstance) {
  if (!testing::TestingOnPostgres()) GTEST_SKIP() << "one process serves a SQLite store; its own locks do there";
  TempDir dir;
  auto first = testing::OpenTestStores(dir.Join("data"));
  auto second = testing::OpenTestStores(dir.Join("data"));
  ASSERT_TRUE(first && second);
  auto held = first->store->LockChunk("chunk-a");
  ASSERT_TRUE(held);
  ASSERT_NE(*held, nullptr);
  ASSERT_TRUE(second->store->LockChunk("chunk-b")) << "another id waits for nothing";

  std::atomic<bool> taken{false};
  std::thread waiter([&] {
    auto lock = second->store->LockChunk("chunk-a");
    taken = lock.has_value() && *lock != nullptr;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(taken) << "taken while another instance held it";
  held->reset();
  waiter.join();
  EXPECT_TRUE(taken);
}

}  // namespace
}  // namespace qb::cloud
