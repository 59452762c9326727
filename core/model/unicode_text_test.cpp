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
      // Runs of code points without a mapping, then one with it.
      {"配置日志Ω", "配置日志ω"},
      {"日\xFF\xE2\x82É志", "日\xFF\xE2\x82é志"},
      // Mappings that change the length of the encoding, and the planes
      // beyond the first.
      {"\xC4\xB0X", "ix"},
      {"\xC8\xBA", "\xE2\xB1\xA5"},
      {"\xF0\x90\x90\x80\xF0\x9F\x98\x80", "\xF0\x90\x90\xA8\xF0\x9F\x98\x80"},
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
