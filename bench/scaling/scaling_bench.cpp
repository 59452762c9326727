// Time against input size for the decoders of outside input, each size the
// double of the one before: a linear decoder shows a constant time per
// byte, a quadratic one a time per byte that doubles with every step
// (Google Benchmark's complexity fit reports which).
#include <benchmark/benchmark.h>

#include <string>

#include "bridge/request.h"
#include "preview/decode_text.h"
#include "preview/rtf.h"

namespace {

constexpr int64_t kSmallest = 64 << 10;
constexpr int64_t kLargest = 8 << 20;

// Runs `decode` on `input` and reports bytes per second and the fit.
template <typename Decode>
void Measure(benchmark::State& state, const std::string& input, Decode decode) {
  for (auto _ : state) {
    auto decoded = decode(input);
    if (!decoded) {
      state.SkipWithError(decoded.error().text().c_str());
      return;
    }
    benchmark::DoNotOptimize(decoded);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(input.size()));
  state.SetComplexityN(static_cast<int64_t>(input.size()));
}

// UTF-16 text of nothing but lone surrogates: every unit is invalid.
void BM_DecodeUtf16LoneSurrogates(benchmark::State& state) {
  std::string input = "\xFF\xFE";
  while (input.size() + 2 <= static_cast<size_t>(state.range(0))) input.append("\x00\xD8", 2);
  Measure(state, input, [](const std::string& in) { return qb::preview::decodeText(in); });
}

// RTF of "\u" escapes that decode to lone surrogates.
void BM_RtfLoneSurrogateEscapes(benchmark::State& state) {
  std::string input = "{\\rtf1 ";
  while (input.size() + 12 <= static_cast<size_t>(state.range(0))) input += "\\u-10240?";
  input += "}";
  Measure(state, input, [](const std::string& in) { return qb::preview::rtfText(in); });
}

// A request line whose bulk is an unknown member of many small arrays.
void BM_RequestLineUnknownMembers(benchmark::State& state) {
  std::string input = R"({"action":"status","id":1,"extra":[)";
  while (input.size() + 8 <= static_cast<size_t>(state.range(0))) input += "[],";
  input += "[]]}";
  Measure(state, input, [](const std::string& in) { return qb::bridge::Request::Decode(in); });
}

// A request line whose bulk is one long text member.
void BM_RequestLineLongText(benchmark::State& state) {
  std::string input = R"({"action":"addText","text":")";
  input += std::string(static_cast<size_t>(state.range(0)), 'a');
  input += R"("})";
  Measure(state, input, [](const std::string& in) { return qb::bridge::Request::Decode(in); });
}

BENCHMARK(BM_DecodeUtf16LoneSurrogates)->RangeMultiplier(2)->Range(kSmallest, kLargest)->Complexity();
BENCHMARK(BM_RtfLoneSurrogateEscapes)->RangeMultiplier(2)->Range(kSmallest, kLargest)->Complexity();
BENCHMARK(BM_RequestLineUnknownMembers)->RangeMultiplier(2)->Range(kSmallest, kLargest)->Complexity();
BENCHMARK(BM_RequestLineLongText)->RangeMultiplier(2)->Range(kSmallest, kLargest)->Complexity();

}  // namespace
