// Request lines through Client::Invoke at 10,000 clips, beside the vault's
// own calls doing the same work: the difference is what the protocol adds
// (decoding the line, the mutex and the cloud-ready gate, shaping each
// record, the canonical JSON of the answer).
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include "base/files.h"
#include "bench/vault/bench_vault_fixture.h"
#include "bridge/client.h"
#include "bridge/testing/ready_vault.h"
#include "core/clips/clips.h"

namespace qb::bench {
namespace {

constexpr size_t kClips = 10000;
// Matches clips 12, 120 to 129 and 1200 to 1299: 111 records.
constexpr char kQuery[] = "number 12";

// A signed-in client over a library of 10,000 clips, and a second library
// of the same size used directly. The client's background loop stays idle:
// what is timed is the request alone, not the uploads it wakes.
struct Libraries {
  BenchVault served = MakeVault(kClips, RealFileSystem());
  BenchVault direct = MakeVault(kClips, RealFileSystem());
  std::unique_ptr<bridge::Client> client;

  Libraries() {
    (void)served.vault->UpdateConfig(bridge::testing::CloudSession("https://cloud.test"));
    served.vault.reset();
    client = bridge::Client::NewClient(served.dir, bridge::testing::kQuietLoop);
    client->Invoke(bridge::testing::RequestLine({{"action", "unlock"}, {"passphrase", kPassphrase}}));
  }
};

Libraries& Shared() {
  static Libraries* libraries = new Libraries();
  return *libraries;
}

// Times one call per iteration; reports the median and 95th percentile.
template <typename F>
void Time(benchmark::State& state, F&& call) {
  std::vector<double> samples;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    if (!call()) state.SkipWithError("call failed");
    samples.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  state.counters["median_ms"] = Percentile(samples, 0.5);
  state.counters["p95_ms"] = Percentile(samples, 0.95);
}

bool Succeeded(const std::string& response) { return response.ends_with(R"("ok":true})"); }

void BM_ListQueryThroughProtocol(benchmark::State& state) {
  Libraries& l = Shared();
  const std::string line = bridge::testing::RequestLine({{"action", "list"}, {"query", kQuery}});
  Time(state, [&] { return Succeeded(l.client->Invoke(line)); });
}
BENCHMARK(BM_ListQueryThroughProtocol)->Iterations(200)->Unit(benchmark::kMillisecond);

void BM_ListQueryInVault(benchmark::State& state) {
  Libraries& l = Shared();
  Time(state, [&] { return core::List(*l.direct.vault, kQuery, "", "", false).has_value(); });
}
BENCHMARK(BM_ListQueryInVault)->Iterations(200)->Unit(benchmark::kMillisecond);

void BM_AddTextThroughProtocol(benchmark::State& state) {
  Libraries& l = Shared();
  int n = 0;
  Time(state, [&] {
    const std::string text = "Added through the protocol " + std::to_string(n++);
    return Succeeded(l.client->Invoke(bridge::testing::RequestLine({{"action", "addText"}, {"text", text}})));
  });
}
BENCHMARK(BM_AddTextThroughProtocol)->Iterations(100)->Unit(benchmark::kMillisecond);

void BM_AddTextInVault(benchmark::State& state) {
  Libraries& l = Shared();
  int n = 0;
  Time(state, [&] {
    return core::AddText(*l.direct.vault, "Added in the vault " + std::to_string(n++), "", std::nullopt).has_value();
  });
}
BENCHMARK(BM_AddTextInVault)->Iterations(100)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace qb::bench
