// The operation log under concurrent writers and a crash of the service.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

#include "base/sha256.h"
#include "base/files.h"
#include "base/json/writer.h"
#include "cloud/testing/cloud_process.h"
#include "cloud/testing/test_client.h"
#include "cloud/testing/test_store.h"
#include "core/crypto/crypto.h"
#include "base/json/loose.h"

namespace qb::cloud {
namespace {

using testing::Answer;
using testing::CloudProcess;
using testing::TempDir;
using testing::TestAccount;

struct Row {
  int64_t cursor;
  std::string packet_id;
};

// Every row after `cursor`, page by page, as a client reads the log.
std::vector<Row> ReadFrom(const TestAccount& a, int64_t cursor) {
  std::vector<Row> out;
  while (true) {
    const std::vector<json::Value> rows = a.Page(cursor);
    for (const json::Value& r : rows) {
      cursor = qb::integer(r.Find("cursor"));
      out.push_back({cursor, qb::str(r.Find("packet")->Find("id"))});
    }
    if (rows.size() < 100) return out;
  }
}

void ExpectStrictlyIncreasing(const std::vector<Row>& rows) {
  for (size_t i = 1; i < rows.size(); ++i) ASSERT_LT(rows[i - 1].cursor, rows[i].cursor) << i;
}

// `devices` devices, taken in turn from `accounts` accounts, post
// concurrently, spread over the service instances at `urls`, while a reader
// of each account on each instance pages its log as a client does. Every
// post is accepted; every writer gets rising, distinct cursors; every reader
// sees its account's rows in cursor order and misses none (compared with the
// whole log at the end).
void WritersAndReadersAgree(const std::vector<std::string>& urls, size_t accounts = 1, size_t devices = 8) {
  std::vector<TestAccount> writers;
  for (size_t a = 0; a < accounts; ++a) {
    writers.push_back(TestAccount::Create(urls[0], "many" + std::to_string(a) + "@example.org"));
  }
  while (writers.size() < devices) writers.push_back(writers[writers.size() % accounts].AnotherDevice());
  for (size_t w = 0; w < writers.size(); ++w) writers[w].url = urls[w % urls.size()];
  constexpr int kPerWriter = 40;

  std::mutex mu;
  std::map<std::pair<size_t, int64_t>, std::string> acknowledged;  // (account, cursor) -> packet; guarded by mu
  std::atomic<int> writing{static_cast<int>(writers.size())};
  std::vector<std::thread> threads;
  for (size_t w = 0; w < writers.size(); ++w) {
    threads.emplace_back([&, w] {
      int64_t last = 0;
      for (int i = 1; i <= kPerWriter; ++i) {
        const std::string id = "w" + std::to_string(w) + "-" + std::to_string(i);
        const Answer a = writers[w].Signed("POST", "/operations", writers[w].Packet(id, i));
        EXPECT_EQ(a.status, 200) << a.body;
        if (a.status != 200) break;
        const int64_t cursor = qb::integer(a.Json().Find("cursor"));
        EXPECT_GT(cursor, last);
        last = cursor;
        std::lock_guard lock(mu);
        EXPECT_TRUE(acknowledged.emplace(std::pair(w % accounts, cursor), id).second)
            << "cursor " << cursor << " given twice";
      }
      --writing;
    });
  }
  // One reader per account and instance, each keeping its cursor as a
  // client does.
  std::vector<std::vector<Row>> seen(accounts * urls.size());
  std::vector<std::thread> readers;
  for (size_t r = 0; r < seen.size(); ++r) {
    readers.emplace_back([&, r] {
      TestAccount reader = writers[r % accounts];
      reader.url = urls[r / accounts];
      int64_t cursor = 0;
      do {
        for (const Row& row : ReadFrom(reader, cursor)) {
          seen[r].push_back(row);
          cursor = row.cursor;
        }
      } while (writing.load() > 0);
      for (const Row& row : ReadFrom(reader, cursor)) seen[r].push_back(row);
    });
  }
  for (auto& t : threads) t.join();
  for (auto& t : readers) t.join();

  for (size_t a = 0; a < accounts; ++a) {
    const std::vector<Row> whole = ReadFrom(writers[a], 0);
    ASSERT_EQ(whole.size(), (writers.size() / accounts) * kPerWriter);
    for (size_t r = a; r < seen.size(); r += accounts) {
      const std::vector<Row>& rows = seen[r];
      ExpectStrictlyIncreasing(rows);
      ASSERT_EQ(rows.size(), whole.size()) << "a row appeared below a cursor the reader had passed";
      for (size_t i = 0; i < whole.size(); ++i) EXPECT_EQ(rows[i].cursor, whole[i].cursor);
    }
    for (const Row& row : whole) EXPECT_EQ((acknowledged[{a, row.cursor}]), row.packet_id);
  }
}

// WritersAndReadersAgree over `instances` services of one data directory.
void OnInstancesOfOneStore(size_t instances, size_t accounts, size_t devices) {
  TempDir dir;
  std::vector<std::unique_ptr<CloudProcess>> services;
  std::vector<std::string> urls;
  for (size_t i = 0; i < instances; ++i) {
    services.push_back(CloudProcess::Start(dir.Join("data"), {"--threads", "8"}));
    ASSERT_NE(services.back(), nullptr);
    urls.push_back(services.back()->url());
  }
  WritersAndReadersAgree(urls, accounts, devices);
}

TEST(ConcurrencyTest, EightWritersGetDistinctCursorsAndAReaderMissesNothing) { OnInstancesOfOneStore(1, 1, 8); }

TEST(ConcurrencyTest, WritersAndReadersOverTwoInstancesOfOneStore) { OnInstancesOfOneStore(2, 1, 8); }

// Writers of different accounts share no lock; those of one account queue
// on it. Neither may make a post fail (PostgreSQL: no 503 after conflicts
// that ran out of retries).
TEST(ConcurrencyTest, SixteenWritersOverFourAccountsOnTwoInstancesAllSucceed) { OnInstancesOfOneStore(2, 4, 16); }

TEST(DurabilityTest, KilledServiceKeepsEveryAcknowledgedOperationAndChunk) {
  TempDir dir;
  auto service = CloudProcess::Start(dir.Join("data"));
  ASSERT_NE(service, nullptr);
  std::vector<TestAccount> clients{TestAccount::Create(service->url(), "crash@example.org")};
  while (clients.size() < 4) clients.push_back(clients[0].AnotherDevice());

  std::mutex mu;
  std::set<std::string> acknowledged;         // guarded by mu
  std::map<std::string, std::string> chunks;  // guarded by mu: id -> bytes
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  for (size_t c = 0; c < clients.size(); ++c) {
    threads.emplace_back([&, c] {
      for (int i = 1; !stop.load(); ++i) {
        const std::string id = "c" + std::to_string(c) + "-" + std::to_string(i);
        std::vector<std::string> assets;
        if (i % 5 == 0) {
          const std::string bytes(4096 + static_cast<size_t>(i), static_cast<char>('a' + c));
          json::Object init;
          init.emplace("id", id);
          init.emplace("size", static_cast<int64_t>(bytes.size()));
          init.emplace("digest", qb::Sha256Hex(bytes));
          if (clients[c].Signed("POST", "/assets/init", *json::Marshal(json::Value(init))).status != 200) break;
          if (clients[c].Signed("PUT", "/assets/" + id, bytes).status != 200) break;
          std::lock_guard lock(mu);
          chunks.emplace(id, bytes);
          assets.push_back(id);
        }
        if (clients[c].Signed("POST", "/operations", clients[c].Packet(id, i, assets)).status != 200) break;
        std::lock_guard lock(mu);
        acknowledged.insert(id);
      }
    });
  }
  // Let the stream run, then end the service the hard way.
  while (true) {
    std::this_thread::yield();
    std::lock_guard lock(mu);
    if (acknowledged.size() >= 60) break;
  }
  service->Kill();
  stop = true;
  for (auto& t : threads) t.join();

  service = CloudProcess::Start(dir.Join("data"));
  ASSERT_NE(service, nullptr);
  for (TestAccount& c : clients) c.url = service->url();
  const std::vector<Row> rows = ReadFrom(clients[0], 0);
  ExpectStrictlyIncreasing(rows);
  std::set<std::string> logged;
  for (const Row& r : rows) EXPECT_TRUE(logged.insert(r.packet_id).second) << r.packet_id;
  for (const std::string& id : acknowledged) EXPECT_TRUE(logged.count(id)) << id << " was acknowledged but is lost";
  for (const auto& [id, bytes] : chunks) {
    const Answer got = clients[0].Signed("GET", "/assets/" + id);
    EXPECT_EQ(got.status, 200) << id;
    EXPECT_EQ(got.body, bytes) << id;
  }
  // The log goes on after the crash.
  EXPECT_EQ(clients[1].Signed("POST", "/operations", clients[1].Packet("after", 100000)).status, 200);
  // What was cut off leaves nothing half-written behind (chunk files; in
  // PostgreSQL a chunk's row commits whole).
  if (testing::TestingOnPostgres()) return;
  const std::string chunk_dir = dir.Join("data/chunks/" + clients[0].account_id);
  const auto names = ListDir(chunk_dir);
  ASSERT_TRUE(names.has_value());
  for (const std::string& name : *names) {
    EXPECT_FALSE(name.starts_with(".")) << name;
    const std::string bytes = *ReadRegular(chunk_dir + "/" + name, 1 << 20);
    EXPECT_EQ(bytes.size(), 4096 + std::stoul(name.substr(name.find('-') + 1))) << name;
  }
}

}  // namespace
}  // namespace qb::cloud
