// The cost of one authorised read call at the limits of the persisted
// state: 64 grants holding 256 receipts each (16,384 in all)
// and a full audit log. The in-memory backend keeps the state as JSON text,
// so Load and Save include decoding and encoding; the tool itself is a stub
// that returns an empty result, so its execution costs next to nothing.
#include <benchmark/benchmark.h>

#include <string>

#include "agent/digest.h"
#include "agent/limits.h"
#include "agent/service.h"
#include "agent/testing/memory_backend.h"

namespace qb::agent {
namespace {

constexpr int64_t kNow = 1'700'000'000'000;
constexpr size_t kGrants = kMaxActiveGrants;
constexpr size_t kReceiptsPerGrant = kMaxReceipts / kGrants;

std::string Credential(size_t n) {
  std::string hex = std::to_string(n);
  return std::string(64 - hex.size(), 'a') + hex;
}

// 48 hexadecimal characters, distinct for each n, like a randomID.
std::string IdOf(size_t n) { return CredentialDigest(Credential(n)).substr(0, 48); }

State FullState() {
  State st;
  for (size_t g = 0; g < kGrants; ++g) {
    st.grants.push_back(Grant{.id = IdOf(g),
                              .name = "agent " + std::to_string(g),
                              .hash = CredentialDigest(Credential(g)),
                              .binding = std::string(64, 'b'),
                              .write = true,
                              .expires = kNow + kGrantLifetimeMillis,
                              .last_used = kNow,
                              .revoked = false});
    for (size_t r = 0; r < kReceiptsPerGrant; ++r) {
      const std::string request_id = "request-" + std::to_string(r);
      st.receipts[st.grants.back().id + ":" + request_id] =
          Receipt{.digest = CredentialDigest(Credential(g * kReceiptsPerGrant + r)),
                  .complete = true,
                  .result = json::Object{{"id", IdOf(kGrants + r)}, {"sync", "pending"}}};
    }
  }
  for (size_t i = 0; i < kMaxAudit; ++i) {
    st.audit.push_back(Audit{.time = kNow, .grant = IdOf(i % kGrants), .tool = "create_clip", .status = "ok", .count = 1});
  }
  return st;
}

void BM_ReadCallAtFullState(benchmark::State& bench) {
  testing::MemoryBackend backend;
  backend.SetIdentity(std::string(64, 'b'));
  backend.Store(FullState());
  Service service = Service::New(backend, [] { return kNow; });
  const Context ctx = Context::Background();
  const std::string credential = Credential(kGrants - 1);
  for (auto _ : bench) {
    auto result = service.Call(ctx, credential, "agent", "search_clips", json::Object{});
    if (!result) bench.SkipWithError(result.error().text().c_str());
    benchmark::DoNotOptimize(result);
  }
  bench.counters["state_json_bytes"] = static_cast<double>(backend.saved_json().size());
  bench.counters["receipts"] = static_cast<double>(backend.SavedState().receipts.size());
}
BENCHMARK(BM_ReadCallAtFullState)->Unit(benchmark::kMillisecond)->Repetitions(15)->ReportAggregatesOnly(true);

// The backend's share of the call above: one Load and one Save.
void BM_LoadAndSaveAtFullState(benchmark::State& bench) {
  testing::MemoryBackend backend;
  backend.Store(FullState());
  for (auto _ : bench) {
    auto st = backend.Load();
    benchmark::DoNotOptimize(backend.Save(*st));
  }
}
BENCHMARK(BM_LoadAndSaveAtFullState)->Unit(benchmark::kMillisecond)->Repetitions(15)->ReportAggregatesOnly(true);

}  // namespace
}  // namespace qb::agent
