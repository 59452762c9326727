#include "bench_vault_fixture.h"

#include <stdlib.h>

#include <algorithm>

namespace qb::bench {
namespace {

template <typename F>
auto Timed(std::chrono::nanoseconds& spent, F&& f) {
  const auto start = std::chrono::steady_clock::now();
  auto result = f();
  spent += std::chrono::steady_clock::now() - start;
  return result;
}

}  // namespace

Result<FileSystem::TempFile> TimingFileSystem::CreateTemp(const std::string& dir, std::string_view prefix,
                                                          std::string_view suffix) {
  return Timed(spent, [&] { return FileSystem::CreateTemp(dir, prefix, suffix); });
}
Status TimingFileSystem::Write(int fd, std::string_view data, const std::string& path) {
  return Timed(spent, [&] { return FileSystem::Write(fd, data, path); });
}
Status TimingFileSystem::Sync(int fd, const std::string& path) {
  return Timed(spent, [&] { return FileSystem::Sync(fd, path); });
}
Status TimingFileSystem::Close(int fd, const std::string& path) {
  return Timed(spent, [&] { return FileSystem::Close(fd, path); });
}
Status TimingFileSystem::Rename(const std::string& from, const std::string& to) {
  return Timed(spent, [&] { return FileSystem::Rename(from, to); });
}
Status TimingFileSystem::SyncDir(const std::string& dir) {
  return Timed(spent, [&] { return FileSystem::SyncDir(dir); });
}

BenchVault MakeVault(size_t clips, FileSystem& fs) {
  char pattern[] = "/tmp/qb-bench-XXXXXX";
  BenchVault out{::mkdtemp(pattern), nullptr, {}};
  out.vault = core::Vault::NewVault(out.dir, fs);
  out.recovery = out.vault->Create(kPassphrase).value();
  (void)out.vault->mutate([clips](core::State& state) -> Status {
    for (size_t i = 0; i < clips; ++i) {
      const std::string id = "clip-" + std::to_string(i);
      json::Object record{{"id", id},
                          {"type", "text"},
                          {"text", "Copied text number " + std::to_string(i) + ": " + std::string(180, 'x')},
                          {"created", int64_t{1765000000000} + static_cast<int64_t>(i)},
                          {"version", static_cast<int64_t>(i)},
                          {"sourceDevice", state.device_id}};
      RETURN_IF_ERROR(state.PutClip(id, json::Value(std::move(record))));
    }
    return {};
  });
  return out;
}

double Percentile(std::vector<double> samples, double p) {
  if (samples.empty()) return 0;
  std::sort(samples.begin(), samples.end());
  const size_t index = std::min(samples.size() - 1, static_cast<size_t>(p * static_cast<double>(samples.size())));
  return samples[index];
}

void TimeChanges(benchmark::State& state, TimingFileSystem& fs, const std::function<Status()>& change) {
  using Clock = std::chrono::steady_clock;
  auto millis = [](Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); };
  std::vector<double> total, memory, io;
  for (auto _ : state) {
    fs.spent = {};
    const auto start = Clock::now();
    Status status = change();
    const auto elapsed = Clock::now() - start;
    if (!status) state.SkipWithError(status.error().text().c_str());
    total.push_back(millis(elapsed));
    io.push_back(millis(fs.spent));
    memory.push_back(millis(elapsed - fs.spent));
  }
  state.counters["total_median_ms"] = Percentile(total, 0.5);
  state.counters["total_p95_ms"] = Percentile(total, 0.95);
  state.counters["memory_median_ms"] = Percentile(memory, 0.5);
  state.counters["memory_p95_ms"] = Percentile(memory, 0.95);
  state.counters["io_median_ms"] = Percentile(io, 0.5);
  state.counters["io_p95_ms"] = Percentile(io, 0.95);
}

}  // namespace qb::bench
