// Search over large libraries, the search view made afresh, adding a text clip to 10,000 and 50,000
// clips, merging remote operations one by one and a page at a time, the
// floor under a save, and the memory a large library holds.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <malloc.h>
#include <sodium.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "bench_vault_fixture.h"
#include "core/clips/clips.h"
#include "core/operations/operations.h"
#include "core/operations/testing/single_operations.h"
#include "core/vault/search_index.h"

namespace qb::bench {
namespace {

using Clock = std::chrono::steady_clock;

double Millis(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Queries with letters in other case: a common phrase with a non-ASCII
// letter (about one clip in ten), and a rare one (a handful of clips).
constexpr const char* kQueries[] = {"ZÜRICH DEPLOY", "CLIP 4999"};

void BM_ListQuery(benchmark::State& state) {
  BenchVault bv = MakeVault(0, RealFileSystem());
  FillMixed(*bv.vault, static_cast<size_t>(state.range(0)));
  const char* query = kQueries[state.range(1)];
  std::vector<double> times;
  size_t found = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    auto listed = core::List(*bv.vault, query, "", "", false);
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

// The search view made afresh from a library's records, as the first query
// after unlocking makes it: entries, and the lowercased texts on every core.
void BM_MakeSearchView(benchmark::State& state) {
  BenchVault bv = MakeVault(0, RealFileSystem());
  FillMixed(*bv.vault, static_cast<size_t>(state.range(0)));
  const core::State library = bv.vault->Snapshot().value();
  for (auto _ : state) {
    auto view = std::make_unique<core::SearchIndex>();
    view->Sync(library);
    benchmark::DoNotOptimize(view->entries().data());
    state.PauseTiming();
    view.reset();
    state.ResumeTiming();
  }
  std::filesystem::remove_all(bv.dir);
}
BENCHMARK(BM_MakeSearchView)->Arg(50000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

// One text clip added to a library of range(0) clips, end to end.
void BM_AddText(benchmark::State& state) {
  TimingFileSystem fs;
  BenchVault bv = MakeVault(0, fs);
  FillMixed(*bv.vault, static_cast<size_t>(state.range(0)));
  int n = 0;
  TimeChanges(state, fs, [&]() -> Status {
    auto added = core::AddText(*bv.vault, "A new clip, number " + std::to_string(++n) + ", with https://example.com", "",
                                   std::nullopt);
    if (!added) return Fail(added.error());
    return {};
  });
  state.counters["file_bytes"] = static_cast<double>(std::filesystem::file_size(bv.dir + "/vault.json"));
  std::filesystem::remove_all(bv.dir);
}
BENCHMARK(BM_AddText)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond)->Iterations(60);

// 1,000 new remote clips in a row into a library of range(0) clips.
void BM_ApplyRemote1000(benchmark::State& state) {
  BenchVault bv = MakeVault(0, RealFileSystem());
  FillMixed(*bv.vault, static_cast<size_t>(state.range(0)));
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
      if (!core::testing::ApplyRemote(*bv.vault, op, ++cursor)) state.SkipWithError("apply");
    }
  }
  state.counters["ops_per_s"] = benchmark::Counter(1000.0 * static_cast<double>(state.iterations()),
                                                   benchmark::Counter::kIsRate);
  std::filesystem::remove_all(bv.dir);
}
BENCHMARK(BM_ApplyRemote1000)->Arg(0)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// A page of 100 new remote clips merged and saved together, into a library
// of range(0) clips.
void BM_ApplyRemotePage100(benchmark::State& state) {
  TimingFileSystem fs;
  BenchVault bv = MakeVault(0, fs);
  FillMixed(*bv.vault, static_cast<size_t>(state.range(0)));
  int64_t cursor = 0;
  int page = 0;
  TimeChanges(state, fs, [&]() -> Status {
    std::vector<core::RemoteOperation> ops;
    for (int i = 0; i < 100; ++i) {
      json::Object clip{{"id", "remote-" + std::to_string(page) + "-" + std::to_string(i)},
                        {"type", "text"},
                        {"text", "Remote clip " + std::to_string(i) + " " + std::string(200, 'r')},
                        {"version", 100000 + cursor},
                        {"author", "peer-device"},
                        {"group", ""}};
      ops.push_back(core::RemoteOperation{core::Operation{"upsert", json::Value(std::move(clip))}, ++cursor});
    }
    ++page;
    return core::ApplyRemoteBatch(*bv.vault, ops);
  });
  std::filesystem::remove_all(bv.dir);
}
BENCHMARK(BM_ApplyRemotePage100)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(30);

// The floor under a change: sealing as many plaintext bytes as the state of
// range(0) clips holds with libsodium, then writing as many bytes as its
// vault file through a temporary file, fsync, rename and a directory fsync.
void BM_SealAndWriteFloor(benchmark::State& state) {
  BenchVault bv = MakeVault(0, RealFileSystem());
  FillMixed(*bv.vault, static_cast<size_t>(state.range(0)));
  const size_t file_bytes = std::filesystem::file_size(bv.dir + "/vault.json");
  std::string plain;
  if (!bv.vault->Snapshot()->AppendJson(plain)) state.SkipWithError("encode");
  std::vector<uint8_t> sealed(plain.size() + crypto_aead_xchacha20poly1305_ietf_ABYTES);
  std::string file(file_bytes, 'f');
  uint8_t key[crypto_aead_xchacha20poly1305_ietf_KEYBYTES];
  uint8_t nonce[crypto_aead_xchacha20poly1305_ietf_NPUBBYTES];
  randombytes_buf(key, sizeof key);
  const std::string path = bv.dir + "/floor.json";
  const std::string temp = bv.dir + "/.floor.tmp";
  std::vector<double> times;
  for (auto _ : state) {
    const auto start = Clock::now();
    randombytes_buf(nonce, sizeof nonce);
    unsigned long long sealed_len = 0;
    crypto_aead_xchacha20poly1305_ietf_encrypt(sealed.data(), &sealed_len, reinterpret_cast<const uint8_t*>(plain.data()),
                                               plain.size(), nullptr, 0, nullptr, nonce, key);
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0 || ::write(fd, file.data(), file.size()) != static_cast<ssize_t>(file.size()) || ::fsync(fd) != 0 ||
        ::close(fd) != 0 || ::rename(temp.c_str(), path.c_str()) != 0) {
      state.SkipWithError("write");
      break;
    }
    const int dir = ::open(bv.dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    (void)::fsync(dir);
    ::close(dir);
    times.push_back(Millis(Clock::now() - start));
  }
  state.counters["total_median_ms"] = Percentile(times, 0.5);
  state.counters["plain_bytes"] = static_cast<double>(plain.size());
  state.counters["file_bytes"] = static_cast<double>(file_bytes);
  std::filesystem::remove_all(bv.dir);
}
BENCHMARK(BM_SealAndWriteFloor)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond)->Iterations(60);

double ProcStatusMiB(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  const size_t length = std::strlen(field);
  while (std::getline(status, line)) {
    if (line.compare(0, length, field) == 0) return std::stod(line.substr(length + 1)) / 1024.0;
  }
  return 0;
}

// Peak resident memory while a library of range(0) clips is unlocked (with
// the recovery secret, so no password derivation) and one clip is added, as
// a multiple of the state's plaintext size. The peak is reset (clear_refs)
// once the locked vault's memory has been given back.
void BM_PeakMemoryHolding(benchmark::State& state) {
  BenchVault bv = MakeVault(0, RealFileSystem());
  FillMixed(*bv.vault, static_cast<size_t>(state.range(0)));
  std::string plain;
  if (!bv.vault->Snapshot()->AppendJson(plain)) state.SkipWithError("encode");
  const double plain_mib = static_cast<double>(plain.size()) / (1024.0 * 1024.0);
  std::string().swap(plain);
  for (auto _ : state) {
    bv.vault->Lock();
    ::malloc_trim(0);
    std::ofstream("/proc/self/clear_refs") << "5";
    const double base = ProcStatusMiB("VmRSS:");
    if (!bv.vault->Unlock(bv.recovery, true)) state.SkipWithError("unlock");
    if (!core::AddText(*bv.vault, "one more clip", "", std::nullopt)) state.SkipWithError("add");
    const double peak = ProcStatusMiB("VmHWM:") - base;
    state.counters["plain_state_MiB"] = plain_mib;
    state.counters["peak_above_locked_MiB"] = peak;
    state.counters["peak_per_plain"] = peak / plain_mib;
  }
  std::filesystem::remove_all(bv.dir);
}
BENCHMARK(BM_PeakMemoryHolding)->Arg(50000)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
}  // namespace qb::bench
