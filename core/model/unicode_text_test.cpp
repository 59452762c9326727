// The lowercase mapping search texts are made with: ASCII runs of every
// length around the eight-byte steps, letters with and without a mapping,
// and bytes that are not UTF-8, which pass through unchanged.
#include "core/model/unicode_text.h"

#include <gtest/gtest.h>

#include <string>

namespace qb::core {
namespace {

TEST(LowerCaseTest, MapsEachCodePointAndPassesInvalidBytes) {
  const struct {
    std::string text, lower;
  } cases[] = {
      {"", ""},
      {"A", "a"},
      {"@[`{ AZaz09", "@[`{ azaz09"},
      {"ABCDEFGH", "abcdefgh"},
      {"ABCDEFGHIJKLMNOPQ", "abcdefghijklmnopq"},
      {"Zürich ÉCOLE", "zürich école"},
      {"Παράδειγμα", "παράδειγμα"},
      {"配置 日志 ABC", "配置 日志 abc"},
      {"ABCDEFG\xC3\x89XYZ", "abcdefg\xC3\xA9xyz"},
      {"ABCDEFGHIJ\xFFKLM", "abcdefghij\xFFklm"},
      {"\xE2\x82 ABC", "\xE2\x82 abc"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(LowerCase(c.text), c.lower) << c.text;
    std::string appended = "KEEP";
    AppendLowerCase(c.text, appended);
    EXPECT_EQ(appended, "KEEP" + c.lower) << c.text;
  }
}

}  // namespace
}  // namespace qb::core
