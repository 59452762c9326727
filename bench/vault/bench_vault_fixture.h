#pragma once

#include <benchmark/benchmark.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/files.h"
#include "core/vault/vault.h"

namespace qb::bench {

inline constexpr char kPassphrase[] = "correct horse battery staple";

// Counts the time spent inside file-system calls, to split a save into
// in-memory work and I/O.
class TimingFileSystem : public FileSystem {
 public:
  std::chrono::nanoseconds spent{0};
  Result<TempFile> CreateTemp(const std::string& dir, std::string_view prefix, std::string_view suffix) override;
  Status Write(int fd, std::string_view data, const std::string& path) override;
  Status Sync(int fd, const std::string& path) override;
  Status Close(int fd, const std::string& path) override;
  Status Rename(const std::string& from, const std::string& to) override;
  Status SyncDir(const std::string& dir) override;
};

// A vault in a fresh temporary directory holding `clips` text records of
// about 300 bytes each; unlocked.
struct BenchVault {
  std::string dir;
  std::unique_ptr<core::Vault> vault;
  std::string recovery;
};
BenchVault MakeVault(size_t clips, FileSystem& fs);

// Adds `clips` mixed records in one change: text clips of 24 varied words
// (Latin, accented, Greek and CJK), links, and images with recognised text
// and a file name; a third of them in groups, one in eleven a favourite.
void FillMixed(core::Vault& vault, size_t clips);

// The settings of a signed-in, synced cloud session, for benchmarks that
// need a cloud-ready library without a service (the endpoint is never
// contacted).
inline json::Object CloudSession() {
  return json::Object{{"token", "bench-token"},
                      {"sessionExpires", 0},
                      {"accountId", "account-1"},
                      {"endpoint", "https://cloud.test"},
                      {"cloudSyncedAt", int64_t{1700000000000}}};
}

// Median and 95th percentile of samples in milliseconds.
double Percentile(std::vector<double> samples, double p);

// Runs one change per iteration and reports the median and 95th percentile
// of its total time, of its time in file-system calls (I/O) and of the rest
// (in memory).
void TimeChanges(benchmark::State& state, TimingFileSystem& fs, const std::function<Status()>& change);

}  // namespace qb::bench
