// Agent tool calls over the real socket at 10,000 clips: the round trip of
// a read call from one client (also at 50,000 clips), the share of it that
// is the save every call makes, and 64 clients calling at once.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <map>
#include <thread>

#include "agent/records.h"
#include "agent/socket/server.h"
#include "agent/socket/testing/socket_client.h"
#include "base/files.h"
#include "base/json/reader.h"
#include "bench/vault/bench_vault_fixture.h"
#include "bridge/client.h"

namespace qb::bench {
namespace {

constexpr size_t kClips = 10000;
const std::string kCredential(64, 'b');

// A signed-in client of `clips` clips serving an approved agent with write
// consent on a socket.
struct Served {
  BenchVault library;
  std::unique_ptr<bridge::Client> client;
  std::unique_ptr<agent::socket::LocalServer> server;
  std::string socket;

  explicit Served(size_t clips) : library(MakeVault(clips, RealFileSystem())) {
    (void)library.vault->UpdateConfig(CloudSession());
    library.vault.reset();
    client = bridge::Client::NewClient(library.dir);
    client->Invoke(std::string(R"({"action":"unlock","passphrase":")") + kPassphrase + "\"}");
    socket = library.dir + "-run/agent.sock";
    server = std::move(agent::socket::LocalServer::Listen(socket, *client).value());
    Call("connect", json::Object{});
    const json::Value view = json::Parse(client->Invoke(R"({"action":"agentConnections"})")).value();
    const std::string id = view.Find("data")->Find("pending")->as_array()[0].Find("id")->as_string();
    client->Invoke(R"({"action":"agentApprove","confirm":true,"deviceId":")" + id + "\"}");
  }
  ~Served() {
    (void)server->Close();
    client->Close();
    RemoveTree(library.dir);
    RemoveTree(library.dir + "-run");
  }
  long Call(std::string_view tool, json::Object args) const {
    return agent::socket::testing::SendCall(socket, kCredential, "bench", tool, json::Value(std::move(args))).status;
  }
};

// One served library of each size, made on first use and kept for the run.
Served& Shared(size_t clips = kClips) {
  static auto* served = new std::map<size_t, std::unique_ptr<Served>>();
  std::unique_ptr<Served>& slot = (*served)[clips];
  if (!slot) slot = std::make_unique<Served>(clips);
  return *slot;
}

double MillisSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

void RoundTrips(benchmark::State& state, std::string_view tool, const json::Object& args, size_t clips = kClips) {
  Served& served = Shared(clips);
  std::vector<double> samples;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    if (served.Call(tool, args) != 200) state.SkipWithError("call failed");
    samples.push_back(MillisSince(start));
  }
  state.counters["median_ms"] = Percentile(samples, 0.5);
  state.counters["p95_ms"] = Percentile(samples, 0.95);
}

void BM_SearchClipsRoundTrip(benchmark::State& state) {
  RoundTrips(state, "search_clips", json::Object{{"limit", 20}});
}
BENCHMARK(BM_SearchClipsRoundTrip)->Iterations(200)->Unit(benchmark::kMillisecond);

void BM_GetClipRoundTrip(benchmark::State& state) {
  RoundTrips(state, "get_clip", json::Object{{"id", "clip-5000"}});
}
BENCHMARK(BM_GetClipRoundTrip)->Iterations(200)->Unit(benchmark::kMillisecond);

void BM_GetClipRoundTripAt50000(benchmark::State& state) {
  RoundTrips(state, "get_clip", json::Object{{"id", "clip-5000"}}, 50000);
}
BENCHMARK(BM_GetClipRoundTripAt50000)->Iterations(50)->Unit(benchmark::kMillisecond);

// The save a call makes: the agent state written into the settings of a
// vault of the same size (the whole vault rewritten and sealed).
void BM_SaveOfAgentState(benchmark::State& state) {
  TimingFileSystem fs;
  BenchVault library = MakeVault(kClips, fs);
  agent::State agent_state;
  agent_state.audit.resize(128, agent::Audit{1700000000000, std::string(48, 'a'), "search_clips", "ok", 0});
  TimeChanges(state, fs, [&] {
    return library.vault->UpdateConfig(json::Object{{"agentLocalState", agent::ToJson(agent_state)}});
  });
  RemoveTree(library.dir);
}
BENCHMARK(BM_SaveOfAgentState)->Iterations(100)->Unit(benchmark::kMillisecond);

// 64 clients, the argument's number of calls in all ("search_clips",
// limit 20).
void BM_SixtyFourClients(benchmark::State& state) {
  Served& served = Shared();
  constexpr int kClients = 64;
  const auto kCalls = static_cast<int>(state.range(0));
  for (auto _ : state) {
    std::atomic<int> next{0};
    std::atomic<int> failed{0};
    std::vector<double> slowest(kClients, 0);
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> clients;
    for (int c = 0; c < kClients; ++c) {
      clients.emplace_back([&, c] {
        while (next.fetch_add(1) < kCalls) {
          const auto call_start = std::chrono::steady_clock::now();
          if (served.Call("search_clips", json::Object{{"limit", 20}}) != 200) ++failed;
          slowest[static_cast<size_t>(c)] = std::max(slowest[static_cast<size_t>(c)], MillisSince(call_start));
        }
      });
    }
    for (auto& t : clients) t.join();
    const double total = MillisSince(start);
    state.counters["calls_per_s"] = static_cast<double>(kCalls) / (total / 1000.0);
    state.counters["slowest_ms"] = *std::max_element(slowest.begin(), slowest.end());
    state.counters["failed"] = failed.load();
  }
}
BENCHMARK(BM_SixtyFourClients)->Arg(128)->Arg(1000)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace qb::bench
