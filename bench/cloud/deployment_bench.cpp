// The service in three deployments, same run, same machine: (0) one
// instance on SQLite, (1) one instance on PostgreSQL, (2) two instances on
// PostgreSQL behind HAProxy. For each: ingest of signed 1 KB operations
// from 16 clients on kept-alive connections, each waiting for its durable
// answer (16 devices of one account, and 16 devices spread over 8
// accounts); a page of 100 rows at a log of 100,000 rows; the resident
// memory of each instance. The floor is PostgreSQL's own pgbench with 16
// clients, one small durable insert per transaction, on the same server.
//
// PostgreSQL runs as a private durable cluster (commits flushed, as
// SQLite's are). The log of the paging benchmark is filled through the
// store interface before it runs.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <map>
#include <memory>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "cloud/store_choice.h"
#include "cloud/testing/cloud_process.h"
#include "cloud/testing/haproxy.h"
#include "cloud/testing/pg_cluster.h"
#include "cloud/testing/test_client.h"

namespace qb::cloud {
namespace {

using testing::Answer;
using testing::CloudProcess;
using testing::TempDir;
using testing::TestAccount;

constexpr int kClients = 16;
constexpr int64_t kLogRows = 100000;
constexpr int kIngestPerClient = 250;

testing::PgCluster& Cluster() {
  static std::unique_ptr<testing::PgCluster> cluster = [] {
    std::string error;
    auto c = testing::PgCluster::Start(&error, /*durable=*/true);
    if (!c) {
      std::fprintf(stderr, "PostgreSQL: %s\n", error.c_str());
      std::abort();
    }
    return c;
  }();
  return *cluster;
}

struct Deployment {
  TempDir dir;
  std::string store;  // --store value, empty for SQLite
  std::vector<std::unique_ptr<CloudProcess>> instances;
  std::unique_ptr<testing::Haproxy> proxy;
  std::string url;
  std::map<int, std::vector<TestAccount>> clients;  // by number of accounts
};

Deployment& Get(int which) {
  static std::map<int, std::unique_ptr<Deployment>> all;
  auto& d = all[which];
  if (d) return *d;
  d = std::make_unique<Deployment>();
  if (which > 0) d->store = Cluster().CreateDatabase();
  std::vector<std::string> args{"--threads", "32", "--address-limit", "100000"};
  if (!d->store.empty()) args.insert(args.end(), {"--store", d->store, "--db-connections", "16"});
  for (int i = 0; i < (which == 2 ? 2 : 1); ++i) {
    d->instances.push_back(CloudProcess::Start(d->dir.Join("data"), args));
    if (!d->instances.back()) std::abort();
  }
  d->url = d->instances[0]->url();
  if (which == 2) {
    std::string error;
    d->proxy = testing::Haproxy::Start({d->instances[0]->url(), d->instances[1]->url()}, &error);
    if (!d->proxy) {
      std::fprintf(stderr, "HAProxy: %s\n", error.c_str());
      std::abort();
    }
    d->url = d->proxy->url();
  }
  return *d;
}

// 16 clients, devices of `accounts` accounts taken in turn.
const std::vector<TestAccount>& Clients(Deployment& d, int accounts) {
  auto& clients = d.clients[accounts];
  if (!clients.empty()) return clients;
  std::vector<TestAccount> firsts;
  for (int a = 0; a < accounts; ++a) {
    firsts.push_back(TestAccount::Create(d.url, "bench" + std::to_string(accounts) + "-" + std::to_string(a) +
                                                    "@example.org"));
  }
  for (int c = 0; c < kClients; ++c) {
    const TestAccount& first = firsts[static_cast<size_t>(c % accounts)];
    clients.push_back(c < accounts ? first : first.AnotherDevice());
  }
  return clients;
}

const std::string& Cipher() {
  static const std::string cipher(1024, 'A');
  return cipher;
}

void BM_Ingest(benchmark::State& state) {
  // The 16 threads start together; one of them makes what they share.
  static std::mutex setup;
  const TestAccount* client;
  {
    std::lock_guard lock(setup);
    Deployment& d = Get(static_cast<int>(state.range(0)));
    client = &Clients(d, static_cast<int>(state.range(1)))[static_cast<size_t>(state.thread_index())];
  }
  int64_t sequence = 0;
  for (auto _ : state) {
    ++sequence;
    const std::string id = "i" + std::to_string(state.thread_index()) + "-" + std::to_string(sequence);
    const Answer a = client->Signed("POST", "/operations", client->Packet(id, sequence, {}, Cipher()));
    if (a.status != 200) state.SkipWithError(a.body.c_str());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Ingest)
    ->ArgsProduct({{0, 1, 2}, {1, 8}})
    ->ArgNames({"deployment", "accounts"})
    ->Threads(kClients)
    ->Iterations(kIngestPerClient)
    ->UseRealTime();

// A log of 100,000 rows for a fresh account, written through the store.
const TestAccount& FilledAccount(Deployment& d) {
  static std::map<Deployment*, TestAccount> filled;
  auto it = filled.find(&d);
  if (it != filled.end()) return it->second;
  TestAccount a = TestAccount::Create(d.url, "paged@example.org");
  StoreSettings settings;
  settings.store = d.store;
  settings.data_dir = d.dir.Join("data");
  auto stores = OpenStores(settings);
  if (!stores) std::abort();
  const std::string packet = a.Packet("p", 1, {}, Cipher());
  for (int64_t done = 0; done < kLogRows; done += 5000) {
    Status ok = stores->store->Transact(
        [&](StoreTx& tx) -> Status {
          for (int64_t i = done; i < done + 5000; ++i) {
            auto appended = tx.AppendOperation(a.account_id, "p" + std::to_string(i), a.device.id, packet, 1);
            if (!appended) return std::unexpected(appended.error());
          }
          return {};
        },
        Store::Durability::kFlushed);
    if (!ok) std::abort();
  }
  return filled.emplace(&d, std::move(a)).first->second;
}

void BM_PageOf100At100kRows(benchmark::State& state) {
  Deployment& d = Get(static_cast<int>(state.range(0)));
  const TestAccount& a = FilledAccount(d);
  std::mt19937_64 random(7);
  for (auto _ : state) {
    const int64_t cursor = static_cast<int64_t>(random() % (kLogRows - 100));
    const Answer page = a.Signed("GET", "/operations?cursor=" + std::to_string(cursor));
    if (page.status != 200 || page.body.size() < 100 * 1024) state.SkipWithError("short page");
  }
}
BENCHMARK(BM_PageOf100At100kRows)->DenseRange(0, 2)->ArgName("deployment")->Unit(benchmark::kMillisecond)->UseRealTime();

// Resident memory of each instance (MiB), after the runs above.
void BM_InstanceMemory(benchmark::State& state) {
  Deployment& d = Get(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    for (size_t i = 0; i < d.instances.size(); ++i) {
      std::ifstream status("/proc/" + std::to_string(d.instances[i]->pid()) + "/status");
      std::string line;
      while (std::getline(status, line)) {
        if (line.starts_with("VmRSS:")) {
          state.counters["rss_MiB_" + std::to_string(i)] = std::atof(line.c_str() + 6) / 1024;
        }
      }
    }
  }
}
BENCHMARK(BM_InstanceMemory)->DenseRange(0, 2)->ArgName("deployment")->Iterations(1);

// The floor: pgbench, 16 clients, one durable insert of 1 KB per
// transaction, for 20 seconds; transactions per second as a counter.
void BM_PgbenchFloor(benchmark::State& state) {
  testing::PgCluster& cluster = Cluster();
  const std::string url = cluster.CreateDatabase();
  // postgresql://USER@/DATABASE?host=SOCKET_DIR
  const size_t name_at = url.find("@/") + 2;
  const std::string database = url.substr(name_at, url.find('?') - name_at);
  const std::string script = cluster.socket_dir() + "/../floor.sql";
  std::ofstream(script) << "INSERT INTO floor (v) VALUES (repeat('x', 1024));\n";
  std::string out;
  cluster.RunTool("psql", {"-h", cluster.socket_dir(), "-U", "postgres", "-d", database, "-c",
                           "CREATE TABLE floor (id BIGSERIAL PRIMARY KEY, v TEXT NOT NULL)"});
  for (auto _ : state) {
    cluster.RunTool("pgbench", {"-h", cluster.socket_dir(), "-U", "postgres", "-n", "-c", "16", "-j", "2", "-T",
                                "20", "-f", script, database},
                    &out);
  }
  std::smatch m;
  if (std::regex_search(out, m, std::regex("tps = ([0-9.]+)"))) state.counters["tps"] = std::stod(m[1]);
  else state.SkipWithError(out.c_str());
}
BENCHMARK(BM_PgbenchFloor)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
}  // namespace qb::cloud
