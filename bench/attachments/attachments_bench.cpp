// Times ImportFile and Export of one file and ReadAttachmentRange of the
// last 256 KiB of another, and the peak resident memory of the import
// above the process's size just before it (Linux: VmHWM reset through
// /proc/self/clear_refs); then the import once more without flushes.
//   attachments_bench WORK_DIR BIG_FILE RANGE_FILE
// Prints "name value unit" lines for run.sh.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>

#include "base/context.h"
#include "base/files.h"
#include "base/json/loose.h"
#include "core/attachments/attachments.h"
#include "core/export/export.h"
#include "core/vault/vault.h"

namespace {

using Clock = std::chrono::steady_clock;

// A field of /proc/self/status in KiB.
long StatusKiB(const std::string& field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(field + ":", 0) == 0) return std::stol(line.substr(field.size() + 1));
  }
  return -1;
}

void ResetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

double Seconds(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// For one extra figure only: the import with every flush to stable storage
// left out, to show what the flushes cost.
class NoFlushFileSystem : public qb::FileSystem {
 public:
  qb::Status Sync(int, const std::string&) override { return {}; }
};

int Fail(const char* what, const qb::Error& error) {
  std::fprintf(stderr, "%s: %s\n", what, error.text().c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: attachments_bench WORK_DIR BIG_FILE RANGE_FILE\n");
    return 2;
  }
  const std::string work = argv[1];
  const std::string big = argv[2];
  const std::string range_file = argv[3];
  auto vault = qb::core::Vault::NewVault(qb::JoinPath(work, "vault"));
  if (auto created = vault->Create("benchmark passphrase"); !created) return Fail("create", created.error());
  const double big_mb = static_cast<double>(qb::LinkStat(big)->st_size) / 1e6;
  const qb::Context ctx = qb::Context::Background();

  const long idle = StatusKiB("VmRSS");
  ResetPeak();
  auto start = Clock::now();
  auto clip = qb::core::ImportFile(*vault, ctx, big, std::nullopt);
  const double import_s = Seconds(start);
  if (!clip) return Fail("import", clip.error());
  const long peak = StatusKiB("VmHWM");
  std::printf("import_seconds %.3f s\nimport_mb_per_s %.1f MB/s\nimport_peak_above_idle %ld KiB\n", import_s,
              big_mb / import_s, peak - idle);

  const std::string id = qb::str(clip->Find("id"));
  start = Clock::now();
  if (auto exported = qb::core::Export(*vault, ctx, id, qb::JoinPath(work, "exported")); !exported) {
    return Fail("export", exported.error());
  }
  const double export_s = Seconds(start);
  std::printf("export_seconds %.3f s\nexport_mb_per_s %.1f MB/s\n", export_s, big_mb / export_s);

  auto small = qb::core::ImportFile(*vault, ctx, range_file, std::nullopt);
  if (!small) return Fail("import", small.error());
  const int64_t total = qb::integer(small->Find("size"));
  double best = 1e9;
  for (int i = 0; i < 3; ++i) {
    start = Clock::now();
    auto range = qb::core::ReadAttachmentRange(*vault, qb::str(small->Find("id")), total - 262144, 262144);
    if (!range) return Fail("range", range.error());
    best = std::min(best, Seconds(start));
  }
  std::printf("range_seconds %.3f s\nrange_mb_per_s %.1f MB/s\n", best, static_cast<double>(total) / 1e6 / best);

  NoFlushFileSystem no_flush;
  auto unflushed = qb::core::Vault::NewVault(qb::JoinPath(work, "unflushed"), no_flush);
  if (auto created = unflushed->Create("benchmark passphrase"); !created) return Fail("create", created.error());
  start = Clock::now();
  if (auto again = qb::core::ImportFile(*unflushed, ctx, big, std::nullopt); !again) return Fail("import", again.error());
  std::printf("import_without_flush_seconds %.3f s\n", Seconds(start));
  return 0;
}
