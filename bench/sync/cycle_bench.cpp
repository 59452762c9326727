// Sync cycles of real vaults against the reference cloud service on
// loopback: the first sync of a joining device, the upload of queued
// changes, a 100 MiB attachment each way, a cycle with nothing to do, and,
// on large libraries, the background pass with nothing to do and a sync
// that downloads one page. The first three change the account, so each
// runs once per benchmark run, timed by hand; the large-library ones report
// wall time and the CPU time of this process (the service is another).
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

#include "base/context.h"
#include "base/files.h"
#include "base/sha256.h"
#include "cloud/testing/cloud_process.h"
#include "cloud/testing/test_client.h"
#include "base/json/loose.h"
#include "core/attachments/attachments.h"
#include "core/clips/clips.h"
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

  // Signed requests the service has taken so far: each leaves its nonce in
  // the service's database for longer than a benchmark runs.
  size_t service_requests() const {
    sqlite3* db = nullptr;
    size_t n = 0;
    if (sqlite3_open_v2(data.Join("cloud/cloud.db").c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
      sqlite3_stmt* count = nullptr;
      if (sqlite3_prepare_v2(db, "SELECT count(*) FROM nonces", -1, &count, nullptr) == SQLITE_OK &&
          sqlite3_step(count) == SQLITE_ROW) {
        n = static_cast<size_t>(sqlite3_column_int64(count, 0));
      }
      sqlite3_finalize(count);
    }
    sqlite3_close(db);
    return n;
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
  for (int i = 0; i < n; ++i) (void)core::AddText(v, prefix + " " + std::to_string(i), "", std::nullopt);
}

// `n` text records put straight into the library in one change, as a
// library synced long ago holds them: nothing is queued for upload.
void PutClips(core::Vault& v, int64_t n) {
  (void)v.mutate([n](core::State& state) -> Status {
    for (int64_t i = 0; i < n; ++i) {
      const std::string id = "kept-" + std::to_string(i);
      RETURN_IF_ERROR(state.PutClip(
          id, json::Value(json::Object{{"id", id},
                                       {"type", "text"},
                                       {"text", "Copied text number " + std::to_string(i) + ": " + std::string(180, 'x')},
                                       {"created", int64_t{1765000000000} + i},
                                       {"version", i},
                                       {"sourceDevice", state.device_id}})));
    }
    return {};
  });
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

// Runs the curl program with the signed headers of one request.
bool RunCurl(const cloud::testing::TestAccount& client, const std::string& method, const std::string& id,
             const std::string& body, const std::string& dir, const std::string& curl_args) {
  const std::string headers = dir + "/curl-headers";
  std::string lines;
  for (const std::string& h : client.SignedHeaders(method, "/assets/" + id, client.FreshProof(body))) {
    lines += h + "\n";
  }
  core::testing::WriteFile(headers, lines);
  const std::string command = "curl -sf -o /dev/null -X " + method + " -H @" + headers + " -H 'Expect:' " + curl_args +
                              " " + client.url + "/assets/" + id;
  return std::system(command.c_str()) == 0;
}

// The same bytes, in 5 MiB chunks, put and got by the curl program against
// the same service (another account), for the ratio: MiB/s each way.
std::pair<double, double> CurlThroughTheService(const std::string& url, const std::string& dir,
                                                const std::string& content) {
  const auto client = cloud::testing::TestAccount::Create(url, "bench-curl@example.org");
  constexpr size_t kChunk = 5 << 20;
  double up = 0, down = 0;
  for (size_t offset = 0, n = 0; offset < content.size(); offset += kChunk, ++n) {
    const std::string bytes = content.substr(offset, kChunk);
    const std::string id = "curl" + std::to_string(n);
    const std::string file = dir + "/curl-chunk";
    core::testing::WriteFile(file, bytes);
    client.Signed("POST", "/assets/init",
                  cloud::testing::Body({{"id", id},
                                        {"size", static_cast<int64_t>(bytes.size())},
                                        {"digest", qb::Sha256Hex(bytes)}}));
    bool ok = true;
    up += Seconds([&] { ok = RunCurl(client, "PUT", id, bytes, dir, "--data-binary @" + file); });
    down += Seconds([&] { ok = ok && RunCurl(client, "GET", id, "", dir, ""); });
    if (!ok) throw std::runtime_error("curl failed");
  }
  const double mib = static_cast<double>(content.size()) / (1 << 20);
  return {mib / up, mib / down};
}

void BM_AttachmentThroughTheService(benchmark::State& state) {
  const std::string content = core::testing::Pattern(100 << 20, 5);
  for (auto _ : state) {
    Account account("bench-file@example.org");
    const std::string source = account.a.dir.Join("big.bin");
    core::testing::WriteFile(source, content);
    const std::string id = qb::str(core::ImportFile(*account.a.vault, account.ctx, source, std::nullopt)->Find("id"));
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
    const auto [curl_up, curl_down] = CurlThroughTheService(account.service->url(), account.data.path(), content);
    state.counters["curl_upload_MiB_per_s"] = curl_up;
    state.counters["curl_download_MiB_per_s"] = curl_down;
    state.counters["upload_ratio_to_curl"] = mib / up / curl_up;
    state.counters["download_ratio_to_curl"] = mib / down / curl_down;
  }
}
BENCHMARK(BM_AttachmentThroughTheService)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_CycleWithNothingToDo(benchmark::State& state) {
  Account account("bench-idle@example.org");
  Check(account.a.engine->Sync(account.ctx), state);
  Check(account.a.engine->Sync(account.ctx), state);
  const size_t before = account.service_requests();
  for (auto _ : state) Check(account.a.engine->Sync(account.ctx), state);
  state.counters["requests_per_cycle"] =
      static_cast<double>(account.service_requests() - before) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_CycleWithNothingToDo)->Unit(benchmark::kMillisecond);

// The engine's part of the host's background pass with nothing to upload or
// download on a library of `n` clips: "cloudSyncedAt" and the device
// directory are stored in one save, so the vault file is written once per
// pass.
void BM_IdleBackgroundPass(benchmark::State& state) {
  Account account("bench-pass@example.org");
  PutClips(*account.a.vault, state.range(0));
  Check(account.a.engine->Sync(account.ctx), state);  // publishes the descriptor once
  for (auto _ : state) Check(account.a.engine->BackgroundPass(account.ctx), state);
}
BENCHMARK(BM_IdleBackgroundPass)
    ->Arg(10000)
    ->Arg(50000)
    ->Iterations(20)
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// A sync of a library of `n` clips that downloads one page of 100 rows,
// which the other device uploaded while the clock was stopped.
void BM_SyncDownloadingOnePage(benchmark::State& state) {
  Account account("bench-page@example.org");
  PutClips(*account.b.vault, state.range(0));
  Check(account.b.engine->Sync(account.ctx), state);
  int round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    AddTexts(*account.a.vault, 100, "page " + std::to_string(round++));
    Check(account.a.engine->Sync(account.ctx), state);
    state.ResumeTiming();
    Check(account.b.engine->Sync(account.ctx), state);
  }
}
BENCHMARK(BM_SyncDownloadingOnePage)
    ->Arg(50000)
    ->Iterations(10)
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace qb::sync
