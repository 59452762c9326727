// Figures of the service under hostile load, over loopback against the
// program: the growth of its resident set while one connection sends an
// endless chunk extension (300 MiB) and while 60 connections each send a
// body of 5 MiB - 1 to an unknown path and stall; and the latency of a
// signed GET /auth/me while four clients sign in by password and while
// 1,000 idle connections are held.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "cloud/testing/cloud_process.h"
#include "cloud/testing/raw_client.h"
#include "cloud/testing/test_client.h"

namespace qb::cloud {
namespace {

using testing::CloudProcess;
using testing::RawConnection;
using testing::TempDir;
using testing::TestAccount;

// Sends `head`, then `filler` until `total` bytes went out or the service
// stops taking them.
void Flood(RawConnection& c, const std::string& head, char filler, size_t total) {
  // A failed Send ends the flood without an error, so a service that stops reading or closes the
  // connection still gets its memory measured.
  if (!c.Send(head)) return;
  // Filler goes out in 1 MiB blocks and is counted in whole blocks. For total 300 << 20 that is
  // exactly 300 blocks. For total 5242879 - 1048576 = 4194303 it is four blocks, or 4,194,304
  // bytes, which leaves the body 1,048,575 bytes short of its Content-Length.
  const std::string block(1 << 20, filler);
  for (size_t sent = 0; sent < total; sent += block.size()) {
    if (!c.Send(block)) return;
  }
}

void BM_MemoryUnderEndlessChunkExtension(benchmark::State& state) {
  TempDir dir;
  auto service = CloudProcess::Start(dir.Join("data"));
  if (!service) return state.SkipWithError("no service");
  // The baseline is taken after start and before any load, and both growth counters subtract it.
  const double before = testing::ResidentMiB(service->pid());
  for (auto _ : state) {
    // The connection is destroyed at the end of the iteration, so the RSS sample below is taken
    // after it closed.
    auto c = RawConnection::Open(service->url());
    Flood(*c, "POST /auth/start HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n1;a=", 'a',
          size_t{300} << 20);
  }
  // RSS growth shows what the service still holds after the connection ended. Peak growth shows
  // its highest point during the flood.
  state.counters["rss_growth_MiB"] = testing::ResidentMiB(service->pid()) - before;
  state.counters["peak_growth_MiB"] = testing::PeakResidentMiB(service->pid()) - before;
}
BENCHMARK(BM_MemoryUnderEndlessChunkExtension)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_MemoryUnderStalledBodiesToAnUnknownPath(benchmark::State& state) {
  TempDir dir;
  auto service = CloudProcess::Start(dir.Join("data"));
  if (!service) return state.SkipWithError("no service");
  const double before = testing::ResidentMiB(service->pid());
  for (auto _ : state) {
    std::vector<std::unique_ptr<RawConnection>> stalled;
    std::vector<std::thread> senders;
    // All 60 connections are opened before any thread sends, so they are all held at once.
    for (int i = 0; i < 60; ++i) stalled.push_back(RawConnection::Open(service->url()));
    for (auto& c : stalled) {
      // Each thread captures its own pointer by reference. Those references stay valid because
      // `stalled` does not change size after this loop.
      senders.emplace_back([&c] {
        Flood(*c, "POST /nowhere HTTP/1.1\r\nHost: x\r\nContent-Length: 5242879\r\n\r\n", 'x', 5242879 - (1 << 20));
      });
    }
    for (auto& t : senders) t.join();
    // The RSS sample is taken while every stalled connection is still open, since `stalled` is
    // still in scope.
    std::this_thread::sleep_for(std::chrono::seconds(1));  // stalled, connections held
    state.counters["rss_growth_MiB"] = testing::ResidentMiB(service->pid()) - before;
  }
  // The peak is read after the iteration, when the 60 connections have been closed.
  state.counters["peak_growth_MiB"] = testing::PeakResidentMiB(service->pid()) - before;
}
BENCHMARK(BM_MemoryUnderStalledBodiesToAnUnknownPath)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// p50 and p99 of a victim's signed GET /auth/me, in milliseconds.
void Latencies(benchmark::State& state, const TestAccount& victim) {
  std::vector<double> ms;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    // A failed request ends sampling early, leaving the percentile counters unset.
    if (victim.Signed("GET", "/auth/me").status != 200) return state.SkipWithError("/auth/me failed");
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(ms.begin(), ms.end());
  // With 200 iterations, p50 is ms[100] and p99 is ms[198] of the sorted samples.
  state.counters["p50_ms"] = ms[ms.size() / 2];
  state.counters["p99_ms"] = ms[ms.size() * 99 / 100];
}

void BM_AuthMeWhileFourClientsSignInByPassword(benchmark::State& state) {
  TempDir dir;
  // The address limit is set far above anything this run reaches.
  auto service = CloudProcess::Start(dir.Join("data"), {"--address-limit", "100000000"});
  if (!service) return state.SkipWithError("no service");
  const TestAccount victim = TestAccount::Create(service->url(), "victim@example.org");
  const std::string password = "correct horse battery";
  std::vector<std::string> emails;
  for (int i = 0; i < 4; ++i) {
    emails.push_back("busy" + std::to_string(i) + "@example.org");
    // Each busy address is signed in once with the same password that its loop then posts.
    TestAccount::SignIn(service->url(), emails.back(), password);
  }
  std::atomic<bool> stop{false};
  std::vector<std::thread> busy;
  for (const std::string& email : emails) {
    // Each thread copies its email and reads the rest by reference. This holds because all threads
    // are joined below, before those locals go out of scope.
    busy.emplace_back([&, email] {
      const std::string body = testing::Body({{"code", ""}, {"email", email}, {"password", password}});
      while (!stop) testing::Send(service->url(), "POST", "/auth/password", body);
    });
  }
  // The sign-in load runs for half a second before the first sample is taken.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  Latencies(state, victim);
  // The stop flag is set only after every sample, so the load covers all of them; each thread
  // finishes its current request before leaving.
  stop = true;
  for (auto& t : busy) t.join();
}
BENCHMARK(BM_AuthMeWhileFourClientsSignInByPassword)->Iterations(200)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_AuthMeWhileAThousandIdleConnectionsAreHeld(benchmark::State& state) {
  // The soft file-descriptor limit is raised to the hard limit so that 1,000 held sockets fit
  // under it.
  rlimit limit{};
  ::getrlimit(RLIMIT_NOFILE, &limit);
  limit.rlim_cur = limit.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &limit);
  TempDir dir;
  // Connections per address are set above the 1,000 held, and a long head timeout keeps
  // connections that send nothing from being closed during the run.
  auto service = CloudProcess::Start(dir.Join("data"), {"--connections-per-address", "2000", "--head-timeout", "600"});
  if (!service) return state.SkipWithError("no service");
  const TestAccount victim = TestAccount::Create(service->url(), "victim@example.org");
  std::vector<std::unique_ptr<RawConnection>> idle;
  for (int i = 0; i < 1000; ++i) idle.push_back(RawConnection::Open(service->url(), "127.0.0.2"));
  // A failed open gives nullptr, and any one of them skips the benchmark.
  if (std::count(idle.begin(), idle.end(), nullptr) > 0) return state.SkipWithError("cannot open 1000 connections");
  Latencies(state, victim);
}
BENCHMARK(BM_AuthMeWhileAThousandIdleConnectionsAreHeld)->Iterations(200)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace qb::cloud
