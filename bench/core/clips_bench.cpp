// Search over large libraries, adding a text clip to 10,000 clips, and
// merging 1,000 remote operations in a row.
#include <benchmark/benchmark.h>

#include <filesystem>

#include "bench_vault_fixture.h"

namespace qb::bench {
namespace {

using Clock = std::chrono::steady_clock;

double Millis(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

constexpr const char* kWords[] = {"meeting", "invoice", "river", "Zürich", "配置", "deploy", "Παράδειγμα", "kernel",
                                  "recipe", "budget",  "draft", "ÉCOLE",  "日志", "garden", "release",     "ticket"};

// A mixed library: text clips of varied words, links, and images with
// recognised text; a third of them in groups.
void Fill(core::Vault& vault, size_t clips) {
  (void)vault.mutate([clips](core::State& state) -> Status {
    for (size_t i = 0; i < clips; ++i) {
      std::string text;
      for (size_t w = 0; w < 24; ++w) {
        text += kWords[(i * 7 + w * 13 + w * w) % std::size(kWords)];
        text += ' ';
      }
      text += "clip " + std::to_string(i);
      const std::string id = "clip-" + std::to_string(i);
      json::Object record{{"id", id},
                          {"created", int64_t{1765000000000} + static_cast<int64_t>(i)},
                          {"version", static_cast<int64_t>(i)},
                          {"author", state.device_id},
                          {"sourceDevice", state.device_id},
                          {"favourite", i % 11 == 0},
                          {"group", i % 3 == 0 ? "Project " + std::string(kWords[i % 5]) : std::string()}};
      switch (i % 5) {
        case 0:
          record.emplace("type", "image");
          record.emplace("name", "scan-" + std::to_string(i) + ".png");
          record.emplace("title", "scan-" + std::to_string(i) + ".png");
          record.emplace("ocrText", text);
          record.emplace("ocrComplete", true);
          break;
        case 1:
          record.emplace("type", "link");
          record.emplace("text", "https://example.com/" + std::to_string(i));
          record.emplace("title", "https://example.com/" + std::to_string(i));
          break;
        default:
          record.emplace("type", "text");
          record.emplace("title", text.substr(0, 40));
          record.emplace("text", std::move(text));
      }
      state.PutClip(id, json::Value(std::move(record)));
    }
    return {};
  });
}

// Queries with letters in other case: a common phrase with a non-ASCII
// letter (about one clip in ten), and a rare one (a handful of clips).
constexpr const char* kQueries[] = {"ZÜRICH DEPLOY", "CLIP 4999"};

void BM_ListQuery(benchmark::State& state) {
  BenchVault bv = MakeVault(0, RealFileSystem());
  Fill(*bv.vault, static_cast<size_t>(state.range(0)));
  const char* query = kQueries[state.range(1)];
  std::vector<double> times;
  size_t found = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    auto listed = bv.vault->List(query, "", "", false);
    times.push_back(Millis(Clock::now() - start));
    found = listed->size();
    benchmark::DoNotOptimize(listed);
  }
  // The first query builds the search view that later queries reuse.
  state.counters["first_ms"] = times.front();
  state.counters["median_ms"] = Percentile(times, 0.5);
  state.counters["found"] = static_cast<double>(found);
  std::filesystem::remove_all(bv.dir);
}
BENCHMARK(BM_ListQuery)->ArgsProduct({{10000, 50000}, {0, 1}})->Unit(benchmark::kMillisecond)->Iterations(30);

void BM_AddText10k(benchmark::State& state) {
  TimingFileSystem fs;
  BenchVault bv = MakeVault(0, fs);
  Fill(*bv.vault, 10000);
  int n = 0;
  TimeChanges(state, fs, [&]() -> Status {
    auto added = bv.vault->AddText("A new clip, number " + std::to_string(++n) + ", with https://example.com", "",
                                   std::nullopt);
    if (!added) return Fail(added.error());
    return {};
  });
  std::filesystem::remove_all(bv.dir);
}
BENCHMARK(BM_AddText10k)->Unit(benchmark::kMillisecond)->Iterations(100);

// 1,000 new remote clips in a row into a library of range(0) clips.
void BM_ApplyRemote1000(benchmark::State& state) {
  BenchVault bv = MakeVault(0, RealFileSystem());
  Fill(*bv.vault, static_cast<size_t>(state.range(0)));
  std::vector<core::Operation> ops;
  for (int i = 0; i < 1000; ++i) {
    json::Object clip{{"id", "remote-" + std::to_string(i)},
                      {"type", "text"},
                      {"text", "Remote clip " + std::to_string(i) + " " + std::string(200, 'r')},
                      {"version", 20000 + i},
                      {"author", "peer-device"},
                      {"group", ""}};
    ops.push_back(core::Operation{"upsert", json::Value(std::move(clip))});
  }
  int64_t cursor = 0;
  for (auto _ : state) {
    for (const core::Operation& op : ops) {
      if (!bv.vault->ApplyRemote(op, ++cursor)) state.SkipWithError("apply");
    }
  }
  state.counters["ops_per_s"] = benchmark::Counter(1000.0 * static_cast<double>(state.iterations()),
                                                   benchmark::Counter::kIsRate);
  std::filesystem::remove_all(bv.dir);
}
BENCHMARK(BM_ApplyRemote1000)->Arg(0)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace
}  // namespace qb::bench
