// The web client's known answers, committed with its tests, still agree
// with this side's code.
#include <gtest/gtest.h>

#include <cstdlib>

#include "base/files.h"
#include "base/json/reader.h"
#include "base/json/writer.h"
#include "sync/testing/web_known_answers.h"

namespace qb::sync {
namespace {

TEST(WebKnownAnswersTest, CommittedAnswersHoldForTheNativeCode) {
  const char* root = std::getenv("QB_SOURCE_DIR");
  const std::string path = std::string(root == nullptr ? "." : root) + "/web/testdata/known_answers.json";
  auto text = ReadRegular(path, 1 << 22);
  ASSERT_TRUE(text.has_value()) << text.error().text();
  auto answers = json::Parse(*text, json::ReadMode::kFirstValue);
  ASSERT_TRUE(answers.has_value()) << answers.error().text();
  const Status checked = testing::CheckWebKnownAnswers(*answers);
  EXPECT_TRUE(checked.has_value()) << checked.error().text();
}

TEST(WebKnownAnswersTest, FreshAnswersPassTheirOwnCheck) {
  auto answers = testing::MakeWebKnownAnswers();
  ASSERT_TRUE(answers.has_value()) << answers.error().text();
  // Checked as read back from their text, as the committed ones are.
  auto read = json::Parse(json::Marshal(*answers).value());
  ASSERT_TRUE(read.has_value()) << read.error().text();
  const Status checked = testing::CheckWebKnownAnswers(*read);
  EXPECT_TRUE(checked.has_value()) << checked.error().text();
}

}  // namespace
}  // namespace qb::sync
