// "/auth/password" against the service program over loopback, for an
// address without an account and for an account's address with a wrong
// password: the two must take the same time (both run Argon2id), or the
// answer's timing tells who has an account.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>

#include "cloud/testing/cloud_process.h"
#include "cloud/testing/test_client.h"

namespace qb::cloud {
namespace {

using testing::Answer;
using testing::Body;
using testing::CloudProcess;
using testing::Send;

struct World {
  testing::TempDir dir;
  std::unique_ptr<CloudProcess> service;
};

// One service for both benchmarks, its sign-in limits out of the way.
World& Shared() {
  static World world;
  static std::once_flag started;
  std::call_once(started, [] {
    world.service = CloudProcess::Start(world.dir.Join("data"), {"--address-limit", "100000000",
                                                                 "--sign-in-failure-limit", "100000000"});
    if (!world.service) std::abort();
    testing::TestAccount::SignIn(world.service->url(), "known@example.org", "the account's real password");
  });
  return world;
}

void WrongPassword(benchmark::State& state, const char* email) {
  const std::string url = Shared().service->url();
  const std::string body = Body({{"email", email}, {"code", ""}, {"password", "a wrong password"}});
  for (auto _ : state) {
    const Answer a = Send(url, "POST", "/auth/password", body);
    if (a.status != 401) state.SkipWithError("expected 401");
  }
}

void BM_PasswordUnknownAddress(benchmark::State& state) { WrongPassword(state, "nobody@example.org"); }
void BM_PasswordKnownAddress(benchmark::State& state) { WrongPassword(state, "known@example.org"); }

BENCHMARK(BM_PasswordUnknownAddress)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);
BENCHMARK(BM_PasswordKnownAddress)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

}  // namespace
}  // namespace qb::cloud
