/*
 * Builds vaults in temporary directories, fills them with generated clips, and times changes with
 * file-system time split from the rest. TimingFileSystem adds the duration of each file operation
 * to its shared `spent` field. TimeChanges resets `spent` before each change, so afterwards it
 * holds that change's I/O, and the rest of the elapsed time is counted as memory work. MakeVault
 * and FillMixed each write all their clips in one mutate call.
 */
#include "bench_vault_fixture.h"

#include <stdlib.h>

#include <algorithm>

namespace qb::bench {
namespace {

// Adds the wall time of f to spent whether f succeeds or fails, and returns its result unchanged.
template <typename F>
auto Timed(std::chrono::nanoseconds& spent, F&& f) {
  const auto start = std::chrono::steady_clock::now();
  auto result = f();
  spent += std::chrono::steady_clock::now() - start;
  return result;
}

// Sixteen words in Latin, accented, Greek and CJK scripts; FillMixed indexes them modulo the array
// size.
constexpr const char* kWords[] = {"meeting", "invoice", "river", "Zürich", "配置", "deploy", "Παράδειγμα", "kernel",
                                  "recipe", "budget",  "draft", "ÉCOLE",  "日志", "garden", "release",     "ticket"};

}  // namespace

// Each override calls the matching FileSystem method through Timed, so behaviour is unchanged and
// only its duration is added to spent.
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
  // mkdtemp replaces the X characters in place, so the template must be a writable array; the path
  // it creates becomes out.dir.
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

void FillMixed(core::Vault& vault, size_t clips) {
  (void)vault.mutate([clips](core::State& state) -> Status {
    for (size_t i = 0; i < clips; ++i) {
      std::string text;
      for (size_t w = 0; w < 24; ++w) {
        // Example: clip 0 starts with word 0 (meeting), then word 14 (release), since 13 + 1 = 14;
        // clip 1 starts with word 7 (kernel).
        text += kWords[(i * 7 + w * 13 + w * w) % std::size(kWords)];
        text += ' ';
      }
      text += "clip " + std::to_string(i);
      const std::string id = "clip-" + std::to_string(i);
      // Every eleventh clip is a favourite; every third gets a group named from one of the first
      // five words, such as clip 3 getting "Project Zürich", and the rest get an empty group.
      json::Object record{{"id", id},
                          {"created", int64_t{1765000000000} + static_cast<int64_t>(i)},
                          {"version", static_cast<int64_t>(i)},
                          {"author", state.device_id},
                          {"sourceDevice", state.device_id},
                          {"favourite", i % 11 == 0},
                          {"group", i % 3 == 0 ? "Project " + std::string(kWords[i % 5]) : std::string()}};
      // i % 5 picks the kind: 0 is an image carrying the words as OCR text, 1 is a link with no
      // word text, and 2 to 4 are text, so three clips in five are text.
      switch (i % 5) {
        case 0:
          record.emplace("type", "image");
          record.emplace("name", "scan-" + std::to_string(i) + ".png");
          record.emplace("title", "scan-" + std::to_string(i) + ".png");
          record.emplace("ocrText", text);
          record.emplace("ocrComplete", true);
          break;
        case 1:
          record.emplace("type", "link");
          record.emplace("text", "https://example.com/" + std::to_string(i));
          record.emplace("title", "https://example.com/" + std::to_string(i));
          break;
        default:
          record.emplace("type", "text");
          record.emplace("title", text.substr(0, 40));
          record.emplace("text", std::move(text));
      }
      RETURN_IF_ERROR(state.PutClip(id, json::Value(std::move(record))));
    }
    return {};
  });
}

double Percentile(std::vector<double> samples, double p) {
  if (samples.empty()) return 0;
  std::sort(samples.begin(), samples.end());
  // The index is floor(p·n), clamped to the last sample: with 20 samples the median is sample 10
  // (the upper middle one) and p95 is sample 19, the largest.
  const size_t index = std::min(samples.size() - 1, static_cast<size_t>(p * static_cast<double>(samples.size())));
  return samples[index];
}

void TimeChanges(benchmark::State& state, TimingFileSystem& fs, const std::function<Status()>& change) {
  using Clock = std::chrono::steady_clock;
  auto millis = [](Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); };
  std::vector<double> total, memory, io;
  for (auto _ : state) {
    // The reset makes spent hold only this iteration's I/O; fs must be the file system the vault
    // writes through, or io stays 0 and all time counts as memory.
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
