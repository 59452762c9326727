// Extraction speed in bytes of input per second, on the documents that
// run.sh generates into the directory named by QB_PREVIEW_BENCH_DIR.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "preview/document.h"

namespace {

// Each capture times one generated file, which is read whole into memory once, outside the timed
// loop.
void Extract(benchmark::State& state, const char* file) {
  // An unset variable falls back to the current directory.
  const char* dir = std::getenv("QB_PREVIEW_BENCH_DIR");
  std::ifstream in(std::string(dir == nullptr ? "." : dir) + "/" + file, std::ios::binary);
  const std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // A missing or unreadable file reads as empty, as an empty file does, and all three cases skip.
  if (data.empty()) {
    state.SkipWithError("document missing: run bench/preview/run.sh");
    return;
  }
  for (auto _ : state) {
    qb::preview::DocumentPreview preview = qb::preview::Document(file, data);
    if (!preview.status) {
      state.SkipWithError(preview.status.error().text().c_str());
      return;
    }
    benchmark::DoNotOptimize(preview);
  }
  // Input bytes per run times iterations, so the report shows input throughput.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(data.size()));
}

BENCHMARK_CAPTURE(Extract, docx, "bench_docx.docx")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Extract, xlsx, "bench_xlsx.xlsx")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Extract, rtf, "bench_rtf.rtf")->Unit(benchmark::kMillisecond);

}  // namespace
