// SIGTERM in the middle of traffic ends the service cleanly, and nothing it
// acknowledged is lost.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <thread>

#include "cloud/testing/cloud_process.h"
#include "cloud/testing/test_client.h"
#include "base/json/loose.h"

namespace qb::cloud {
namespace {

using testing::CloudProcess;
using testing::TempDir;
using testing::TestAccount;

// Every packet id in the account's log.
std::set<std::string> Logged(const TestAccount& a) {
  // Collects ids by paging with a cursor: each row's cursor replaces the last, so the next Page
  // starts after the last row read. A page of fewer than 100 rows ends the loop. When the log size
  // is a multiple of 100, one extra request returns an empty page.
  std::set<std::string> out;
  int64_t cursor = 0;
  while (true) {
    const auto rows = a.Page(cursor);
    for (const json::Value& r : rows) {
      cursor = qb::integer(r.Find("cursor"));
      out.insert(qb::str(r.Find("packet")->Find("id")));
    }
    if (rows.size() < 100) return out;
  }
}

// Runs 20 times on one data directory. Each run starts the process, has four devices of one
// account post operations at once, and terminates it. A final restart must still log every id that
// was answered 200.
TEST(ShutdownTest, TerminationDuringTrafficExitsCleanlyAndKeepsEveryAcknowledgedOperation) {
  constexpr int kRuns = 20;
  constexpr int kClients = 4;
  TempDir dir;
  auto service = CloudProcess::Start(dir.Join("data"));
  ASSERT_NE(service, nullptr);
  std::vector<TestAccount> clients{TestAccount::Create(service->url(), "term@example.org")};
  while (clients.size() < kClients) clients.push_back(clients[0].AnotherDevice());

  std::set<std::string> acknowledged;
  // Shared by all threads and runs and raised under mu. With the run number in the id, every
  // posted id is unique.
  int64_t sequence = 0;
  for (int run = 0; run < kRuns; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    if (run > 0) {
      service = CloudProcess::Start(dir.Join("data"));
      ASSERT_NE(service, nullptr);
      // A restarted process can listen at another URL, so every client is pointed at the new one.
      for (TestAccount& c : clients) c.url = service->url();
    }
    std::mutex mu;
    std::set<std::string> this_run;  // guarded by mu
    std::vector<std::thread> threads;
    for (int c = 0; c < kClients; ++c) {
      threads.emplace_back([&, c] {
        while (true) {
          int64_t seq;
          {
            std::lock_guard lock(mu);
            seq = ++sequence;
          }
          const std::string id = "r" + std::to_string(run) + "-" + std::to_string(seq);
          // A thread stops at its first answer other than 200, which is how termination ends it.
          // Only ids answered 200 count as acknowledged.
          if (clients[c].Signed("POST", "/operations", clients[c].Packet(id, seq)).status != 200) return;
          std::lock_guard lock(mu);
          this_run.insert(id);
        }
      });
    }
    // Terminate once traffic flows, at a moment that differs from run to run.
    while (true) {
      // The wait grows with the run, from 5 ms in run 0 to 24 ms in run 19, so termination lands
      // at different points of the traffic.
      std::this_thread::sleep_for(std::chrono::milliseconds(5 + run));
      std::lock_guard lock(mu);
      if (this_run.size() >= 5) break;
    }
    // 0 is the process's exit status, meaning it ended cleanly.
    EXPECT_EQ(service->Terminate(), 0);
    for (auto& t : threads) t.join();
    acknowledged.insert(this_run.begin(), this_run.end());
  }

  service = CloudProcess::Start(dir.Join("data"));
  ASSERT_NE(service, nullptr);
  for (TestAccount& c : clients) c.url = service->url();
  const std::set<std::string> logged = Logged(clients[0]);
  // Checks only one way. Ids the log holds but whose answer never arrived are allowed.
  for (const std::string& id : acknowledged) EXPECT_TRUE(logged.count(id)) << id << " was acknowledged but is lost";
}

}  // namespace
}  // namespace qb::cloud
