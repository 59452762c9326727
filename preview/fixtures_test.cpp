// Documents saved by real office software (testdata/make_fixtures.sh),
// against the texts in testdata/expected/.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "preview/document.h"
#include "preview/test_zip.h"

namespace qb::preview {
namespace {

using testing::ReadTestdata;

// Each name both selects the extractor by its extension and names the testdata file and its
// expected text.
constexpr const char* kFixtures[] = {
    "word.docx",   "word.odt",   "workbook.xlsx", "inline_strings.xlsx", "workbook.ods",
    "slides.pptx", "slides.odp", "book.epub",     "rich.rtf",            "cp936.rtf",
};

// The extracted text, or the error's text after "error: ".
std::string Extract(const char* name, const std::string& data) {
  const DocumentPreview preview = Document(name, data);
  // Prefixing the message makes an unexpected failure show up as a visible mismatch against the
  // expected text.
  if (!preview.status) return "error: " + preview.status.error().text();
  // RTF text is read from plain_text and every other kind from text, following where Document
  // stores each.
  return preview.result.kind == Kind::kRtf ? preview.result.plain_text : preview.result.text;
}

class FixtureTest : public ::testing::TestWithParam<const char*> {};

TEST_P(FixtureTest, GivesExpectedText) {
  EXPECT_EQ(Extract(GetParam(), ReadTestdata(GetParam())),
            ReadTestdata(std::string("expected/") + GetParam() + ".txt"));
}

INSTANTIATE_TEST_SUITE_P(Documents, FixtureTest, ::testing::ValuesIn(kFixtures));

TEST(FixtureConcurrencyTest, ThreadsExtractTheSameTexts) {
  std::vector<std::string> inputs, expected;
  for (const char* name : kFixtures) {
    inputs.push_back(ReadTestdata(name));
    expected.push_back(ReadTestdata(std::string("expected/") + name + ".txt"));
  }
  constexpr int kThreads = 4;
  constexpr int kRounds = 5;
  // Each thread appends only to its own vector, so the threads share nothing but the read-only
  // inputs, and the results are compared after all have joined.
  std::vector<std::vector<std::string>> results(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < kRounds; ++round) {
        for (std::size_t i = 0; i < inputs.size(); ++i) {
          // Each thread goes through the fixtures in order kRounds times, so entry k belongs to
          // fixture k % count.
          results[static_cast<std::size_t>(t)].push_back(Extract(kFixtures[i], inputs[i]));
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (const auto& thread_results : results) {
    for (std::size_t k = 0; k < thread_results.size(); ++k) {
      // The fixture name is streamed so that a mismatch says which document differed.
      EXPECT_EQ(thread_results[k], expected[k % expected.size()]) << kFixtures[k % expected.size()];
    }
  }
}

}  // namespace
}  // namespace qb::preview
