// A whole pairing against the reference cloud service on loopback: the new
// device registers a request (one RSA-2048 key generation), the enrolled
// device looks it up and approves it, and the new device completes it
// (opens the material, installs the keys, enrols and runs its first sync).
// One pairing per repetition on a fresh service, the median of 10; only the
// pairing itself is timed.
#include <benchmark/benchmark.h>

#include <chrono>
#include <stdexcept>
#include <string>

#include "base/context.h"
#include "base/json/loose.h"
#include "base/json/reader.h"
#include "base/json/writer.h"
#include "cloud/testing/cloud_process.h"
#include "sync/engine.h"
#include "sync/testing/device.h"

namespace qb::sync {
namespace {

constexpr char kPassA[] = "first device passphrase";
constexpr char kPassB[] = "second device passphrase";

void Check(bool ok, const std::string& what) {
  if (!ok) throw std::runtime_error(what);
}

// Milliseconds since `start`, and `start` moved to now.
double Lap(std::chrono::steady_clock::time_point& start) {
  const auto now = std::chrono::steady_clock::now();
  const double ms = std::chrono::duration<double, std::milli>(now - start).count();
  start = now;
  return ms;
}

void BM_PairingRoundTrip(benchmark::State& state) {
  cloud::testing::TempDir data;
  auto service = cloud::testing::CloudProcess::Start(data.Join("cloud"));
  const Context ctx = Context::Background();
  const std::string email = "pia@example.org";
  const auto code = [&] { return qb::str(Engine::RequestCode(ctx, service->url(), email)->Find("devCode")); };
  testing::Device a, b;
  Check(a.engine->Connect(ctx, service->url(), email, code(), kPassA, false).status.has_value(), "connect");
  Check(b.engine->AutoConnect(ctx, service->url(), email, code(), kPassB).has_value(), "sign-in");
  for (auto _ : state) {
    auto lap = std::chrono::steady_clock::now();
    auto renewed = b.engine->RenewPairing(ctx);
    Check(renewed.has_value(), renewed ? "" : renewed.error().text());
    state.counters["renew_ms"] = Lap(lap);
    const json::Value request = json::Parse(json::Marshal(renewed->at("pairing")).value()).value();
    const std::string request_code = qb::str(request.Find("code"));
    auto seen = a.engine->InspectPairing(ctx, request_code);
    Check(seen.has_value(), seen ? "" : seen.error().text());
    state.counters["inspect_ms"] = Lap(lap);
    Check(a.engine->ApprovePairing(ctx, request_code, kPassA, seen->fingerprint).has_value(), "approve");
    state.counters["approve_ms"] = Lap(lap);
    auto completed = b.engine->CompletePairing(ctx, kPassB);
    Check(completed.has_value() && qb::str(&completed->at("state")) == "connected", "complete");
    state.counters["complete_ms"] = Lap(lap);
  }
}
BENCHMARK(BM_PairingRoundTrip)
    ->Iterations(1)
    ->Repetitions(10)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
}  // namespace qb::sync
