// Canonical writer and reader on a document shaped like a vault state: a
// map of 10,000 clip objects, about 10 MB.
#include <benchmark/benchmark.h>

#include "base/json/reader.h"
#include "base/json/writer.h"

namespace {

qb::json::Value VaultShapedDocument() {
  qb::json::Object clips;
  for (int i = 0; i < 10000; ++i) {
    // The suffix keeps every id distinct and the same length: i = 0 gives a suffix of
    // 100000000000, and i = 9999 gives 100000009999.
    const std::string id = "0b1e2f4c-aaaa-4bbb-8ccc-" + std::to_string(100000000000 + i);
    qb::json::Object clip{
        {"id", id},
        {"type", "text"},
        {"text", std::string("Meeting notes <b>&</b> \"quoted\" text, ünïcödé 中文 line\n") + std::string(800, 'x')},
        {"title", "Meeting notes"},
        {"created", int64_t{1765000000000} + i},
        {"version", i},
        {"favourite", i % 7 == 0},
        {"group", "work"},
        {"sourceDevice", "device-1"},
        {"size", 912},
    };
    // Keyed by the clip's own id, so the 10,000 distinct ids give 10,000 entries.
    clips.emplace(id, qb::json::Value(std::move(clip)));
  }
  return qb::json::Value(qb::json::Object{{"clips", qb::json::Value(std::move(clips))}});
}

const qb::json::Value& Document() {
  // Built on the first call and reused by both benchmarks, so the document is made only once per
  // run.
  static const qb::json::Value doc = VaultShapedDocument();
  return doc;
}

void BM_CanonicalWriter(benchmark::State& state) {
  size_t bytes = 0;
  for (auto _ : state) {
    auto text = qb::json::Marshal(Document());
    bytes = text->size();
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
  state.counters["document_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_CanonicalWriter)->Unit(benchmark::kMillisecond);

void BM_Reader(benchmark::State& state) {
  // Marshalled once, outside the timed loop, so only Parse is measured.
  const std::string text = qb::json::Marshal(Document()).value();
  for (auto _ : state) {
    auto value = qb::json::Parse(text);
    benchmark::DoNotOptimize(value);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_Reader)->Unit(benchmark::kMillisecond);

}  // namespace
