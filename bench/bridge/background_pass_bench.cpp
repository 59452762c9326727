// One background pass of a signed-in device with nothing to upload or
// download, against the reference service on loopback: the steps
// Client::backgroundPass runs (expiry with an authorised session, sync,
// device list).
#include <benchmark/benchmark.h>

#include <stdexcept>

#include "base/context.h"
#include "base/json/loose.h"
#include "cloud/testing/cloud_process.h"
#include "sync/engine.h"
#include "sync/session.h"
#include "sync/testing/device.h"

namespace qb::bridge {
namespace {

void BM_BackgroundPassWithNothingToDo(benchmark::State& state) {
  cloud::testing::TempDir data;
  auto service = cloud::testing::CloudProcess::Start(data.Join("cloud"));
  sync::testing::Device device;
  const Context ctx = Context::Background();
  const std::string email = "bench-pass@example.org";
  const auto code = sync::Engine::RequestCode(ctx, service->url(), email);
  const auto connected =
      device.engine->Connect(ctx, service->url(), email, str(code->Find("devCode")), "bench device passphrase", false);
  if (!connected.status) throw std::runtime_error(connected.status.error().text());
  for (auto _ : state) {
    const Context pass = ctx.WithTimeout(std::chrono::seconds(12));
    bool authorized = false;
    (void)device.vault->Read([&](const core::State& s) { authorized = sync::SessionAuthorized(s.config_map()); });
    if (authorized) (void)device.vault->DeleteExpired();
    const Status synced = device.engine->Sync(pass);
    const auto devices = device.engine->Devices(pass);
    if (!synced || !devices) state.SkipWithError("pass failed");
  }
}
BENCHMARK(BM_BackgroundPassWithNothingToDo)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace qb::bridge
