// Sync cycles of real vaults against the reference cloud service on
// loopback: the first sync of a joining device, the upload of queued
// changes, a 100 MiB attachment each way, and a cycle with nothing to do.
// Each measured step runs once per benchmark run (they change the account),
// timed by hand.
#include <benchmark/benchmark.h>

#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

#include "base/context.h"
#include "cloud/testing/cloud_process.h"
#include "base/json/loose.h"
#include "core/vault/testing/shared_vault.h"
#include "core/vault/testing/vault_fixture.h"
#include "sync/engine.h"
#include "sync/testing/device.h"

namespace qb::sync {
namespace {

constexpr char kPassA[] = "first device passphrase";
constexpr char kPassB[] = "second device passphrase";

using testing::Device;

// A service with one account and two connected devices.
struct Account {
  cloud::testing::TempDir data;
  std::unique_ptr<cloud::testing::CloudProcess> service = cloud::testing::CloudProcess::Start(data.Join("cloud"));
  Device a, b;
  Context ctx = Context::Background();

  explicit Account(const std::string& email) {
    const auto code = [&] { return qb::str(Engine::RequestCode(ctx, service->url(), email)->Find("devCode")); };
    const Engine::ConnectResult created = a.engine->Connect(ctx, service->url(), email, code(), kPassA, false);
    if (!created.status) throw std::runtime_error(created.status.error().text());
    const Engine::ConnectResult joined = b.engine->Connect(ctx, service->url(), email, code(), created.recovery, true);
    if (!joined.status) throw std::runtime_error(joined.status.error().text());
  }
};

double Seconds(const std::function<void()>& step) {
  const auto start = std::chrono::steady_clock::now();
  step();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void Check(const Status& s, benchmark::State& state) {
  if (!s) state.SkipWithError(s.error().text().c_str());
}

void AddTexts(core::Vault& v, int n, const std::string& prefix) {
  for (int i = 0; i < n; ++i) (void)v.AddText(prefix + " " + std::to_string(i), "", std::nullopt);
}

void BM_UploadAndFirstSyncOfJoiningDevice(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  for (auto _ : state) {
    Account account("bench-first@example.org");
    AddTexts(*account.a.vault, n, "clip");
    Status uploaded, downloaded;
    const double up = Seconds([&] { uploaded = account.a.engine->Sync(account.ctx); });
    Check(uploaded, state);
    const double down = Seconds([&] { downloaded = account.b.engine->Sync(account.ctx); });
    Check(downloaded, state);
    state.SetIterationTime(down);
    state.counters["upload_ops_per_s"] = n / up;
    state.counters["first_sync_s"] = down;
    state.counters["applied_ops_per_s"] = n / down;
  }
}
BENCHMARK(BM_UploadAndFirstSyncOfJoiningDevice)->Arg(1000)->Arg(10000)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_AttachmentThroughTheService(benchmark::State& state) {
  const std::string content = core::testing::Pattern(100 << 20, 5);
  for (auto _ : state) {
    Account account("bench-file@example.org");
    const std::string source = account.a.dir.Join("big.bin");
    core::testing::WriteFile(source, content);
    const std::string id = qb::str(account.a.vault->ImportFile(account.ctx, source, std::nullopt)->Find("id"));
    Status uploaded, fetched;
    const double up = Seconds([&] { uploaded = account.a.engine->Sync(account.ctx); });
    Check(uploaded, state);
    Check(account.b.engine->Sync(account.ctx), state);
    const double down = Seconds([&] { fetched = account.b.engine->DownloadAssets(account.ctx, id); });
    Check(fetched, state);
    state.SetIterationTime(up + down);
    const double mib = static_cast<double>(content.size()) / (1 << 20);
    state.counters["upload_MiB_per_s"] = mib / up;
    state.counters["download_MiB_per_s"] = mib / down;
  }
}
BENCHMARK(BM_AttachmentThroughTheService)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_CycleWithNothingToDo(benchmark::State& state) {
  Account account("bench-idle@example.org");
  Check(account.a.engine->Sync(account.ctx), state);
  for (auto _ : state) Check(account.a.engine->Sync(account.ctx), state);
}
BENCHMARK(BM_CycleWithNothingToDo)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace qb::sync
