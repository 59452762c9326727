// Figures of the service program over loopback: signed 1 KB operations per
// second from 4 and from 16 concurrent clients, each on its own kept-alive
// connection and waiting for its answer (every answered one durable), a page of 100 rows
// at a log of 100,000, 5 MiB chunk uploads and downloads beside dd with
// fsync on the same disk, and the service's memory after the ingest.
//
// The benchmarks run in the order given and share one service: the two
// ingest runs fill the log to 100,000 rows that the paging benchmark reads.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "base/sha256.h"
#include "base/clock.h"
#include "base/json/writer.h"
#include "cloud/credentials.h"
#include "cloud/service.h"
#include "cloud/sqlite_db.h"
#include "cloud/sqlite_store.h"
#include "cloud/testing/cloud_process.h"
#include "cloud/testing/test_client.h"
#include "base/sha256.h"
#include "core/crypto/crypto.h"
#include "protocol/request_proof.h"

namespace qb::cloud {
namespace {

using testing::Answer;
using testing::CloudProcess;
using testing::TempDir;
using testing::TestAccount;

constexpr int kClients = 16;
constexpr int64_t kLogRows = 100000;
constexpr size_t kChunkSize = 5 * 1024 * 1024;

struct World {
  TempDir dir;
  std::unique_ptr<CloudProcess> service;
  std::vector<TestAccount> clients;
};

// One service for all benchmarks, stopped and removed at exit.
World& Shared() {
  static World world;
  static std::once_flag started;
  std::call_once(started, [] {
    world.service = CloudProcess::Start(world.dir.Join("data"));
    if (!world.service) std::abort();
    world.clients.push_back(TestAccount::Create(world.service->url(), "bench@example.org"));
    while (world.clients.size() < kClients) world.clients.push_back(world.clients[0].AnotherDevice());
  });
  return world;
}

// About 1 KB of cipher text, as a short clip's packet carries.
const std::string& Cipher() {
  static const std::string cipher(1024, 'A');
  return cipher;
}

void BM_IngestSignedOperations(benchmark::State& state) {
  World& w = Shared();
  const TestAccount& client = w.clients[static_cast<size_t>(state.thread_index())];
  // Packet ids stay distinct across both runs.
  int64_t sequence = state.threads() * 1'000'000;
  for (auto _ : state) {
    ++sequence;
    const std::string id = "t" + std::to_string(state.thread_index()) + "-" + std::to_string(sequence);
    const Answer a = client.Signed("POST", "/operations", client.Packet(id, sequence, {}, Cipher()));
    if (a.status != 200) state.SkipWithError(a.body.c_str());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_IngestSignedOperations)->Threads(4)->Iterations(kLogRows / 2 / 4)->UseRealTime();
BENCHMARK(BM_IngestSignedOperations)->Threads(kClients)->Iterations(kLogRows / 2 / kClients)->UseRealTime();

// The yardstick of the ingest: one plain writer on the same disk in the
// same run, one row of the same size per transaction, with the service's
// settings (write-ahead log, full synchronisation).
void BM_PlainSqliteWriter(benchmark::State& state) {
  World& w = Shared();
  auto db = SqliteDb::Open(w.dir.Join("plain.db"));
  if (!db || !(*db)->Exec("PRAGMA journal_mode = WAL; PRAGMA synchronous = FULL; "
                          "CREATE TABLE rows (id INTEGER PRIMARY KEY, packet TEXT NOT NULL)")) {
    return state.SkipWithError("cannot open the database");
  }
  for (auto _ : state) {
    if (!(*db)->Exec("BEGIN IMMEDIATE")) return state.SkipWithError("begin");
    auto insert = (*db)->Prepare("INSERT INTO rows (packet) VALUES (?)");
    if (!insert) return state.SkipWithError("prepare");
    insert->Bind(1, Cipher());
    if (!insert->Run() || !(*db)->Exec("COMMIT")) return state.SkipWithError("insert");
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PlainSqliteWriter)->Iterations(10000)->UseRealTime();

// Resident and peak memory of the service, from /proc.
void BM_ServiceMemoryAfterIngest(benchmark::State& state) {
  World& w = Shared();
  for (auto _ : state) {
    std::ifstream status("/proc/" + std::to_string(w.service->pid()) + "/status");
    std::string line;
    while (std::getline(status, line)) {
      auto kib = [&line] { return std::atof(line.c_str() + line.find(':') + 1); };
      if (line.starts_with("VmRSS:")) state.counters["rss_MiB"] = kib() / 1024;
      if (line.starts_with("VmHWM:")) state.counters["peak_rss_MiB"] = kib() / 1024;
    }
  }
}
BENCHMARK(BM_ServiceMemoryAfterIngest)->Iterations(1);

void BM_PageOf100At100kRows(benchmark::State& state) {
  World& w = Shared();
  std::mt19937_64 random(7);
  for (auto _ : state) {
    const int64_t cursor = static_cast<int64_t>(random() % (kLogRows - 100));
    const Answer a = w.clients[0].Signed("GET", "/operations?cursor=" + std::to_string(cursor));
    if (a.status != 200 || a.body.size() < 100 * 1024) state.SkipWithError("short page");
  }
}
BENCHMARK(BM_PageOf100At100kRows)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same page answered by the service in process (no HTTP, no loopback):
// the proof check, the nonce, the query and the answer.
void BM_PageOf100At100kRowsInProcess(benchmark::State& state) {
  TempDir dir;
  auto store = SqliteStore::Open(dir.Join("cloud.db"));
  auto chunks = FileChunkStore::Open(dir.Join("chunks"));
  if (!store || !chunks) return state.SkipWithError("cannot open the stores");
  const auto device = *core::signingPair<core::DeviceSigningKey>();
  const std::string token = "bench-session";
  const std::string packet = "{\"id\":\"p\",\"cipher\":\"" + Cipher() + "\"}";
  Status filled = (*store)->Transact([&](StoreTx& tx) -> Status {
    RETURN_IF_ERROR(tx.InsertAccount({"acct", "bench@example.org", "", "", 1}));
    RETURN_IF_ERROR(tx.PutDevice("acct", {"dev", device.public_key, "{}", "{}", false, 1, 1}));
    RETURN_IF_ERROR(tx.InsertSession({CredentialDigest(token), "acct", "challenge", "dev", 1, INT64_MAX}));
    for (int64_t i = 0; i < kLogRows; ++i) {
      RETURN_IF_ERROR(tx.AppendOperation("acct", "p" + std::to_string(i), "dev", packet, 1));
    }
    return {};
  }, Store::Durability::kFlushed);
  if (!filled) return state.SkipWithError(filled.error().text().c_str());
  Service service(**store, **chunks, nullptr, ServiceOptions{});
  std::mt19937_64 random(7);
  for (auto _ : state) {
    state.PauseTiming();
    HttpRequest request;
    request.method = "GET";
    request.target = "/operations?cursor=" + std::to_string(random() % (kLogRows - 100));
    const auto proof = protocol::SignRequest({request.method, request.target}, "", token, device.secret_key,
                                             NowMillis(), testing::NewNonce());
    request.headers = {{"authorization", "Bearer " + token},
                       {"x-dosvik-time", proof->time},
                       {"x-dosvik-nonce", proof->nonce},
                       {"x-dosvik-proof", proof->proof}};
    state.ResumeTiming();
    const HttpResponse answer = service.Handle(request);
    if (answer.status != 200 || answer.body.size() < 100 * 1024) state.SkipWithError("short page");
  }
}
BENCHMARK(BM_PageOf100At100kRowsInProcess)->Unit(benchmark::kMillisecond)->UseRealTime();

std::string RandomChunk(uint64_t seed) {
  std::string bytes(kChunkSize, '\0');
  std::mt19937_64 random(seed);
  for (size_t i = 0; i + 8 <= bytes.size(); i += 8) {
    const uint64_t v = random();
    std::memcpy(bytes.data() + i, &v, 8);
  }
  return bytes;
}

void BM_ChunkPut5MiB(benchmark::State& state) {
  World& w = Shared();
  const TestAccount& client = w.clients[0];
  int n = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const std::string bytes = RandomChunk(static_cast<uint64_t>(++n));
    const std::string id = "chunk-" + std::to_string(n);
    json::Object init;
    init.emplace("id", id);
    init.emplace("size", static_cast<int64_t>(bytes.size()));
    init.emplace("digest", qb::Sha256Hex(bytes));
    client.Signed("POST", "/assets/init", *json::Marshal(json::Value(init)));
    state.ResumeTiming();
    if (client.Signed("PUT", "/assets/" + id, bytes).status != 200) state.SkipWithError("upload failed");
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kChunkSize));
}
BENCHMARK(BM_ChunkPut5MiB)->Iterations(20)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ChunkGet5MiB(benchmark::State& state) {
  World& w = Shared();
  int n = 0;
  for (auto _ : state) {
    const std::string id = "chunk-" + std::to_string(n++ % 20 + 1);
    const Answer a = w.clients[0].Signed("GET", "/assets/" + id);
    if (a.status != 200 || a.body.size() != kChunkSize) state.SkipWithError("download failed");
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kChunkSize));
}
BENCHMARK(BM_ChunkGet5MiB)->Iterations(20)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same bytes through dd on the same disk: one 5 MiB file per
// iteration, flushed (conv=fsync), then read back.
bool RunDd(const std::string& command) { return std::system(command.c_str()) == 0; }

void BM_DdWriteWithFsync5MiB(benchmark::State& state) {
  World& w = Shared();
  const std::string source = w.dir.Join("dd-source");
  {
    std::ofstream out(source, std::ios::binary);
    out << RandomChunk(99);
  }
  int n = 0;
  for (auto _ : state) {
    if (!RunDd("dd if=" + source + " of=" + w.dir.Join("dd-" + std::to_string(n++)) +
               " bs=5M count=1 conv=fsync status=none")) {
      state.SkipWithError("dd failed");
    }
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kChunkSize));
}
BENCHMARK(BM_DdWriteWithFsync5MiB)->Iterations(20)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DdRead5MiB(benchmark::State& state) {
  World& w = Shared();
  int n = 0;
  for (auto _ : state) {
    if (!RunDd("dd if=" + w.dir.Join("dd-" + std::to_string(n++ % 20)) + " of=/dev/null bs=5M status=none")) {
      state.SkipWithError("run the dd write benchmark first");
    }
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kChunkSize));
}
BENCHMARK(BM_DdRead5MiB)->Iterations(20)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace qb::cloud
