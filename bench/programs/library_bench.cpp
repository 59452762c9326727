// A large library as a host meets it, through the programs: request lines
// into a real quenbrook-core, and for the first sync a real quenbrook-cloud
// on loopback. Beside each figure, its floor measured in the same run.
//
// QB_BENCH_CORE names another build of the core program to time instead of
// this tree's, so that figures before and after a change come from one
// sitting; QB_BENCH_CORE_BEFORE names one to time beside it.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include "base/json/loose.h"
#include "base/json/reader.h"
#include "base/json/writer.h"
#include "bench_vault_fixture.h"
#include "cloud/testing/cloud_process.h"
#include "core/clips/clips.h"
#include "core/crypto/crypto.h"
#include "core/model/outbox.h"
#include "core/operations/operations.h"
#include "sync/engine_support.h"
#include "protocol/statement_signature.h"
#include "sync/testing/device.h"

namespace qb::bench {
namespace {

using Clock = std::chrono::steady_clock;

double Millis(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

std::string CoreProgram() {
  const char* other = std::getenv("QB_BENCH_CORE");
  return other != nullptr && *other != '\0' ? other : QB_CORE_PROGRAM;
}

// The programs to time, each with the prefix of its figures: this tree's
// (or QB_BENCH_CORE), then QB_BENCH_CORE_BEFORE when set, so that both
// meet the same library or log in the same run.
std::vector<std::pair<std::string, std::string>> Programs() {
  std::vector<std::pair<std::string, std::string>> programs{{"", CoreProgram()}};
  if (const char* before = std::getenv("QB_BENCH_CORE_BEFORE"); before != nullptr && *before != '\0') {
    programs.emplace_back("before_", before);
  }
  return programs;
}

// The core program as a host drives it, reading answers in large pieces.
class Core {
 public:
  explicit Core(const std::string& vault_dir, const std::string& program = CoreProgram()) {
    int to_child[2], from_child[2];
    if (::pipe2(to_child, O_CLOEXEC) != 0 || ::pipe2(from_child, O_CLOEXEC) != 0) std::abort();
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(to_child[0], 0);
      ::dup2(from_child[1], 1);
      ::execl(program.c_str(), program.c_str(), "--vault-dir", vault_dir.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(to_child[0]);
    ::close(from_child[1]);
    in_ = to_child[1];
    out_ = from_child[0];
  }
  ~Core() {
    ::close(in_);
    ::close(out_);
    ::waitpid(pid_, nullptr, 0);
  }
  Core(const Core&) = delete;
  Core& operator=(const Core&) = delete;

  // One request line in, its answer line out.
  std::string Ask(const std::string& line) {
    const std::string text = line + "\n";
    if (::write(in_, text.data(), text.size()) != static_cast<ssize_t>(text.size())) std::abort();
    // Only the bytes read since the last look can hold the line's end, so
    // a long answer is scanned once, not once per piece.
    size_t scanned = 0;
    for (;;) {
      const size_t end = buffered_.find('\n', scanned);
      if (end != std::string::npos) {
        std::string answer = buffered_.substr(0, end);
        buffered_.erase(0, end + 1);
        return answer;
      }
      scanned = buffered_.size();
      char piece[1 << 16];
      const ssize_t n = ::read(out_, piece, sizeof piece);
      if (n <= 0) throw std::runtime_error("the core program ended");
      buffered_.append(piece, static_cast<size_t>(n));
    }
  }
  // Peak resident memory of the process so far.
  double PeakMiB() const {
    std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
    std::string line;
    while (std::getline(status, line)) {
      if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
    }
    return 0;
  }

 private:
  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  std::string buffered_;
};

std::string Line(const json::Object& request) { return json::Marshal(json::Value(request)).value(); }

// Runs `step` and gives its wall time in milliseconds.
template <typename F>
double Timed(F&& step) {
  const auto start = Clock::now();
  step();
  return Millis(Clock::now() - start);
}

// The records of a "list" answer (fails the benchmark when it failed).
size_t Listed(const std::string& answer, benchmark::State& state) {
  auto parsed = json::Parse(answer);
  if (!parsed || !parsed->Find("ok") || !parsed->Find("ok")->as_bool()) {
    state.SkipWithError(("list failed: " + answer.substr(0, 200)).c_str());
    return 0;
  }
  return qb::objects(parsed->Find("data")).size();
}

double Median(std::vector<double> samples) { return Percentile(std::move(samples), 0.5); }

// Unlocking a library of range(0) mixed clips with its passphrase, the first
// query right after, then "list" without filters; the floors are Argon2id
// alone and the canonical JSON of the listed records.
void BM_LibraryThroughCore(benchmark::State& state) {
  const size_t clips = static_cast<size_t>(state.range(0));
  BenchVault bv = MakeVault(0, RealFileSystem());
  FillMixed(*bv.vault, clips);
  // A signed-in, synced library, so that the actions pass the cloud-ready
  // gate; its endpoint is never contacted within a run.
  if (!bv.vault->UpdateConfig(CloudSession())) state.SkipWithError("config");
  std::vector<double> json_floor;
  size_t floor_bytes = 0;
  {
    const auto records = core::List(*bv.vault, "", "", "", false).value();
    const json::Value all(json::Array(records.begin(), records.end()));
    for (int i = 0; i < 5; ++i) {
      json_floor.push_back(Timed([&] { floor_bytes = json::Marshal(all)->size(); }));
    }
  }
  bv.vault->Lock();
  std::vector<double> argon;
  for (int i = 0; i < 3; ++i) {
    argon.push_back(Timed([] { benchmark::DoNotOptimize(core::DerivePasswordKey(kPassphrase, "c2FsdHNhbHRzYWx0c2FsdA==")); }));
  }

  const std::string unlock = Line({{"action", "unlock"}, {"passphrase", kPassphrase}});
  // A rare query (a handful of clips) times the search itself; a common one
  // (one clip in ten) adds writing its answer.
  const std::string query = Line({{"action", "list"}, {"query", "CLIP 4999"}});
  const std::string common = Line({{"action", "list"}, {"query", "ZÜRICH DEPLOY"}});
  const std::string list_all = Line({{"action", "list"}});
  // Per program (see Programs), the samples of every run.
  struct Samples {
    std::vector<double> unlocks, first_queries, later_queries, common_queries, lists;
    double peak_unlocked = 0, peak_listed = 0;
  };
  const auto programs = Programs();
  std::vector<Samples> samples(programs.size());
  size_t listed = 0, answer_bytes = 0;
  for (auto _ : state) {
    for (size_t p = 0; p < programs.size(); ++p) {
      Samples& got = samples[p];
      Core core(bv.dir, programs[p].second);
      core.Ask(Line({{"action", "status"}}));
      std::string answer;
      got.unlocks.push_back(Timed([&] { answer = core.Ask(unlock); }));
      got.first_queries.push_back(Timed([&] { answer = core.Ask(query); }));
      Listed(answer, state);
      got.peak_unlocked = core.PeakMiB();
      got.later_queries.push_back(Timed([&] { answer = core.Ask(query); }));
      got.common_queries.push_back(Timed([&] { answer = core.Ask(common); }));
      for (int i = 0; i < 3; ++i) got.lists.push_back(Timed([&] { answer = core.Ask(list_all); }));
      answer_bytes = answer.size();
      listed = Listed(answer, state);
      got.peak_listed = core.PeakMiB();
    }
  }
  state.counters["argon2id_ms"] = Median(argon);
  for (size_t p = 0; p < programs.size(); ++p) {
    const std::string& prefix = programs[p].first;
    const Samples& got = samples[p];
    state.counters[prefix + "unlock_ms"] = Median(got.unlocks);
    state.counters[prefix + "unlock_per_argon2id"] = Median(got.unlocks) / Median(argon);
    state.counters[prefix + "first_query_ms"] = Median(got.first_queries);
    state.counters[prefix + "later_query_ms"] = Median(got.later_queries);
    state.counters[prefix + "common_query_ms"] = Median(got.common_queries);
    state.counters[prefix + "list_all_ms"] = Median(got.lists);
    state.counters[prefix + "peak_after_unlock_MiB"] = got.peak_unlocked;
    state.counters[prefix + "peak_after_list_MiB"] = got.peak_listed;
  }
  state.counters["list_floor_json_ms"] = Median(json_floor);
  state.counters["list_answer_MB"] = static_cast<double>(answer_bytes) / 1e6;
  state.counters["list_floor_MB"] = static_cast<double>(floor_bytes) / 1e6;
  state.counters["listed"] = static_cast<double>(listed);
  std::filesystem::remove_all(bv.dir);
}
BENCHMARK(BM_LibraryThroughCore)->Arg(10000)->Arg(50000)->Iterations(3)->Unit(benchmark::kMillisecond);

constexpr char kEmail[] = "bench-join@example.org";
constexpr size_t kClipsPerUpload = 2000;

// Ed25519 verifications and packet openings of `packets`, spread over every
// core, as the floor of checking a downloaded log.
double CheckFloorMillis(const std::vector<core::Packet>& packets, const std::string& public_key,
                        const std::string& account, const core::PacketKeys& keys, bool open) {
  const unsigned threads = std::max(1u, std::thread::hardware_concurrency());
  return Timed([&] {
    std::vector<std::thread> workers;
    for (unsigned t = 0; t < threads; ++t) {
      workers.emplace_back([&, t] {
        for (size_t i = t; i < packets.size(); i += threads) {
          if (!protocol::VerifyStatement(
                  public_key, packets[i].signature,
                  sync::OperationStatement({.account = account, .vault = keys.vault_id}, packets[i]))) {
            std::abort();
          }
          if (open && !core::decodeOperation(keys, packets[i])) std::abort();
        }
      });
    }
    for (std::thread& w : workers) w.join();
  });
}

// A new device joins an account whose log holds range(0) text clips:
// "connect" (which ends with the first sync) until "list" shows them all.
void BM_FirstSyncThroughCore(benchmark::State& state) {
  const size_t clips = static_cast<size_t>(state.range(0));
  cloud::testing::TempDir data;
  auto service = cloud::testing::CloudProcess::Start(data.Join("cloud"));
  const Context ctx = Context::Background();
  const auto code = [&] {
    return qb::str(sync::Engine::RequestCode(ctx, service->url(), kEmail)->Find("devCode"));
  };
  sync::testing::Device first;
  const sync::Engine::ConnectResult created = first.engine->Connect(ctx, service->url(), kEmail, code(), kPassphrase, false);
  if (!created.status) throw std::runtime_error(created.status.error().text());

  // The log: text clips of about 300 bytes, uploaded a few thousand at a
  // time so that the first device's outbox stays small.
  std::vector<core::Packet> packets;
  const core::State head = first.vault->Snapshot().value();
  const std::string account = qb::str(head.config().Find("accountId"));
  const std::string vault_id = first.vault->Envelope()->vault_id;
  for (size_t done = 0; done < clips;) {
    const size_t batch = std::min(kClipsPerUpload, clips - done);
    Status added = first.vault->mutate([&](core::State& s, const core::VaultScope& scope) -> Status {
      for (size_t i = done; i < done + batch; ++i) {
        const std::string id = "clip-" + std::to_string(i);
        json::Object record{{"id", id},
                            {"type", "text"},
                            {"text", "Copied text number " + std::to_string(i) + ": " + std::string(180, 'x')},
                            {"title", "Copied text number " + std::to_string(i)},
                            {"created", int64_t{1765000000000} + static_cast<int64_t>(i)},
                            {"favourite", false},
                            {"group", ""},
                            {"version", static_cast<int64_t>(i + 1)},
                            {"author", s.device_id},
                            {"sourceDevice", s.device_id}};
        RETURN_IF_ERROR(core::store(s, scope.keys, "upsert", json::Value(std::move(record))));
      }
      return {};
    });
    if (!added) throw std::runtime_error(added.error().text());
    const std::vector<core::Packet> pending = first.vault->Pending().value();
    for (core::Packet p : pending) {
      p.signature = protocol::SignStatement(head.device_secret,
                                            sync::OperationStatement({.account = account, .vault = vault_id}, p))
                        .value();
      packets.push_back(std::move(p));
    }
    if (Status uploaded = first.engine->Sync(ctx); !uploaded) throw std::runtime_error(uploaded.error().text());
    done += batch;
  }
  const core::Secrets secrets = first.vault->Credentials().value();
  const core::PacketKeys keys{secrets.key, vault_id, secrets.epoch};
  const double verify_floor = CheckFloorMillis(packets, head.device_public, account, keys, false);
  const double check_floor = CheckFloorMillis(packets, head.device_public, account, keys, true);

  const auto programs = Programs();
  for (auto _ : state) {
    for (const auto& [prefix, program] : programs) {
      cloud::testing::TempDir dir;
      Core core(dir.path(), program);
      const std::string dev_code = qb::str(
          json::Parse(core.Ask(Line({{"action", "requestCode"}, {"endpoint", service->url()}, {"email", kEmail}})))
              ->Find("data")
              ->Find("devCode"));
      const std::string connect = Line({{"action", "connect"},
                                        {"endpoint", service->url()},
                                        {"email", kEmail},
                                        {"code", dev_code},
                                        {"passphrase", created.recovery},
                                        {"recovery", true}});
      std::string answer;
      const auto start = Clock::now();
      state.counters[prefix + "connect_ms"] = Timed([&] { answer = core.Ask(connect); });
      if (answer.find("\"ok\":true") == std::string::npos) state.SkipWithError(answer.substr(0, 200).c_str());
      answer = core.Ask(Line({{"action", "list"}}));
      state.counters[prefix + "connect_to_list_ms"] = Millis(Clock::now() - start);
      if (Listed(answer, state) != clips) state.SkipWithError("the list does not show every clip");
      state.counters[prefix + "peak_MiB"] = core.PeakMiB();
    }
  }
  state.counters["floor_verify_all_cores_ms"] = verify_floor;
  state.counters["floor_verify_and_open_all_cores_ms"] = check_floor;
}
BENCHMARK(BM_FirstSyncThroughCore)->Arg(10000)->Arg(50000)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace qb::bench
