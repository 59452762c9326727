// One small change on a state of 10,000 text clips, and unlocking it.
#include <benchmark/benchmark.h>

#include <filesystem>

#include "bench_vault_fixture.h"
#include "core/crypto/crypto.h"

namespace qb::bench {
namespace {

using Clock = std::chrono::steady_clock;

// Converts a steady-clock span to fractional milliseconds, e.g. 1,500,000 ns gives 1.5.
double Millis(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

void BM_Mutate10kClips(benchmark::State& state) {
  TimingFileSystem fs;
  BenchVault bv = MakeVault(10000, fs);
  int64_t n = 0;
  // Each iteration stores a new counter value, so every saved state differs from the one before.
  TimeChanges(state, fs, [&] {
    return bv.vault->mutate([&n](core::State& s) -> Status {
      s.SetConfig("counter", json::Value(++n));
      return {};
    });
  });
  // Read after the loop, this is the size of the file holding the 10,000 clips plus the counter
  // setting.
  state.counters["file_bytes"] = static_cast<double>(std::filesystem::file_size(bv.dir + "/vault.json"));
  std::filesystem::remove_all(bv.dir);
}
BENCHMARK(BM_Mutate10kClips)->Unit(benchmark::kMillisecond)->Iterations(100);

void BM_Unlock10kClips(benchmark::State& state) {
  BenchVault bv = MakeVault(10000, RealFileSystem());
  // Read once so that the separate derivation in the loop uses the stored vault's own salt.
  const core::Envelope env = bv.vault->Envelope().value();
  std::vector<double> unlock, derive;
  for (auto _ : state) {
    bv.vault->Lock();
    auto start = Clock::now();
    if (!bv.vault->Unlock(kPassphrase, false)) state.SkipWithError("unlock");
    unlock.push_back(Millis(Clock::now() - start));
    // The separate derivation is kept out of the benchmark's timer and timed by hand, like the
    // unlock.
    state.PauseTiming();
    start = Clock::now();
    benchmark::DoNotOptimize(core::DerivePasswordKey(kPassphrase, env.salt));
    derive.push_back(Millis(Clock::now() - start));
    state.ResumeTiming();
  }
  const double unlock_ms = Percentile(unlock, 0.5);
  const double derive_ms = Percentile(derive, 0.5);
  state.counters["unlock_median_ms"] = unlock_ms;
  state.counters["argon2id_median_ms"] = derive_ms;
  state.counters["beyond_derivation_ms"] = unlock_ms - derive_ms;
  // For example, an unlock median of 520 ms and a derivation median of 500 ms give 20 ms beyond
  // derivation and a share of 0.04.
  state.counters["beyond_derivation_share"] = (unlock_ms - derive_ms) / derive_ms;
  std::filesystem::remove_all(bv.dir);
}
BENCHMARK(BM_Unlock10kClips)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_UnlockWithRecovery10kClips(benchmark::State& state) {
  BenchVault bv = MakeVault(10000, RealFileSystem());
  std::vector<double> unlock;
  for (auto _ : state) {
    bv.vault->Lock();
    const auto start = Clock::now();
    // Here true marks bv.recovery as the recovery secret, as "recovery":true does in the host's
    // unlock request.
    if (!bv.vault->Unlock(bv.recovery, true)) state.SkipWithError("unlock");
    unlock.push_back(Millis(Clock::now() - start));
  }
  state.counters["unlock_median_ms"] = Percentile(unlock, 0.5);
  std::filesystem::remove_all(bv.dir);
}
BENCHMARK(BM_UnlockWithRecovery10kClips)->Unit(benchmark::kMillisecond)->Iterations(30);

}  // namespace
}  // namespace qb::bench
