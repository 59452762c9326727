// Pairing's cryptography: RSA-2048 key generation (once per pairing
// request; its time varies with the search for primes, hence one
// generation per repetition and the median of 20), and sealing and opening
// an access record.
#include <benchmark/benchmark.h>

#include "sync/pair_box.h"
#include "sync/testing/pairing_fixtures.h"

namespace {

void BM_PairingKeyGeneration(benchmark::State& state) {
  for (auto _ : state) {
    if (!qb::sync::PairingKey::Generate()) state.SkipWithError("generation failed");
  }
}
BENCHMARK(BM_PairingKeyGeneration)
    ->Iterations(1)
    ->Repetitions(20)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);

void BM_SealPair(benchmark::State& state) {
  const std::string public_key = qb::sync::testing::SharedPairingKey().PublicKey().value();
  const qb::json::Value access = qb::sync::testing::SampleAccess().ToJson();
  for (auto _ : state) benchmark::DoNotOptimize(qb::sync::sealPair(public_key, "request-1", access));
}
BENCHMARK(BM_SealPair)->Unit(benchmark::kMicrosecond);

void BM_OpenPair(benchmark::State& state) {
  const qb::sync::PairingKey& key = qb::sync::testing::SharedPairingKey();
  const std::string box =
      qb::sync::sealPair(key.PublicKey().value(), "request-1", qb::sync::testing::SampleAccess().ToJson()).value();
  for (auto _ : state) benchmark::DoNotOptimize(qb::sync::openPair(key, "request-1", box));
}
BENCHMARK(BM_OpenPair)->Unit(benchmark::kMicrosecond);

}  // namespace
