/*
 * Checks rtfText on whole documents: one parameterised suite pairs inputs with the UTF-8 text they
 * must give, another pairs inputs with the exact message each failure must carry, and two
 * standalone tests push the size limit with large generated inputs.
 */
#include "preview/rtf.h"

#include <gtest/gtest.h>

#include <string>

#include "preview/messages.h"

namespace qb::preview {
namespace {

using namespace std::string_literals;

// Builds a document `depth` groups deep: "{\rtf1" opens one group, and depth - 1 more open before
// the x. Nested(3) is "{\rtf1{{x}}}". 256 is the deepest the scanner accepts, since it fails when
// asked to open a group with 256 already open.
std::string Nested(int depth) {
  return "{\\rtf1" + std::string(static_cast<std::size_t>(depth - 1), '{') + "x" +
         std::string(static_cast<std::size_t>(depth), '}');
}

// One case of the text suite; `name` becomes the gtest case name, so it must be a valid
// identifier.
struct Extracted {
  std::string name;
  std::string rtf;
  std::string text;
};

class RtfTextTest : public ::testing::TestWithParam<Extracted> {};

TEST_P(RtfTextTest, ExtractsPlainText) {
  const auto text = rtfText(GetParam().rtf);
  ASSERT_TRUE(text.has_value()) << text.error().text();
  EXPECT_EQ(*text, GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Documents, RtfTextTest,
    ::testing::Values(
        Extracted{"Paragraphs", "{\\rtf1 Hello\\par World}", "Hello\nWorld"},
        Extracted{"FontTableDropped", "{\\rtf1{\\fonttbl{\\f0 Arial;}}\\f0 Short}", "Short"},
        Extracted{"StarredGroupDropped", "{\\rtf1{\\*\\unknown dropped}after}", "after"},
        Extracted{"FieldShowsResult",
                  "{\\rtf1{\\field{\\*\\fldinst HYPERLINK \"x\"}{\\fldrslt shown}}}", "shown"},
        Extracted{"UnicodeWithFallback", "{\\rtf1 \\u8364?}", "\xE2\x82\xAC"},
        Extracted{"FallbackOfTwoCountsHexEscape", "{\\rtf1\\uc2 \\u8364\\'80?x}", "\xE2\x82\xAC" "x"},
        Extracted{"FallbackOfZeroKeepsAll", "{\\rtf1\\uc0 \\u8364?}", "\xE2\x82\xAC?"},
        Extracted{"NegativeUnicode", "{\\rtf1\\u-3913?}", "\xEF\x82\xB7"},
        Extracted{"SurrogatePair", "{\\rtf1\\u-10179?\\u-8704?}", "\xF0\x9F\x98\x80"},
        Extracted{"UnpairedSurrogate", "{\\rtf1\\u55357?x}", "\xEF\xBF\xBDx"},
        Extracted{"Gb18030CodePage", "{\\rtf1\\ansi\\ansicpg936 \\'c4\\'e3}", "\xE4\xBD\xA0"},
        Extracted{"DefaultCodePage", "{\\rtf1 caf\\'e9 \\'80}", "caf\xC3\xA9 \xE2\x82\xAC"},
        Extracted{"LineBreaksAreNoFallback", "{\\rtf1 \\u8364\r\n?a\nb}", "\xE2\x82\xAC" "ab"},
        Extracted{"Quotes", "{\\rtf1\\lquote\\rquote\\ldblquote\\rdblquote}", "\xE2\x80\x99\xE2\x80\x99\"\""},
        Extracted{"Symbols", "{\\rtf1\\bullet\\emdash\\endash\\tab\\line\\~\\_\\-\\\\\\{\\}\\:}",
                  "\xE2\x80\xA2\xE2\x80\x94\xE2\x80\x93\t\n\xC2\xA0\xE2\x80\x91\\{}"},
        Extracted{"BinarySkipped", "{\\rtf1 a\\bin4 {}\\\\b}", "ab"},
        Extracted{"Nesting256", Nested(256), "x"},
        Extracted{"TrailingNulDropped", "{\\rtf1 x}\0"s, "x"},
        Extracted{"TrailingSpacesKept", "{\\rtf1 x}  ", "x  "},
        Extracted{"LeadingSpacesKept", "  {\\rtf1 x}", "  x"},
        Extracted{"LeadingLineFeedIgnored", "\n{\\rtf1 x}", "x"},
        Extracted{"OtherControlSymbolsIgnored", "{\\rtf1 a\\Bb\\1c}", "abc"},
        Extracted{"SkipEndsWithGroup", "{\\rtf1{\\info{\\title T}}{\\*\\x y}z\\par}", "z\n"}),
    [](const auto& test) { return test.param.name; });

// One case of the refusal suite, with the exact message expected.
struct Refused {
  std::string name;
  std::string rtf;
  const char* message;
};

class RtfRefusalTest : public ::testing::TestWithParam<Refused> {};

TEST_P(RtfRefusalTest, FailsWithMessage) {
  const auto text = rtfText(GetParam().rtf);
  ASSERT_FALSE(text.has_value()) << *text;
  EXPECT_EQ(text.error().text(), GetParam().message);
}

// BareHyphen fails because '-' starts a number with no digits after it, and from_chars rejects the
// lone sign. NumberTooLong overflows int64. ExtraClose finds no open group left.
INSTANTIATE_TEST_SUITE_P(
    Faults, RtfRefusalTest,
    ::testing::Values(
        Refused{"NoHeader", "{\\rtx1 x}", messages::kInvalidRtf},
        Refused{"Empty", "  ", messages::kInvalidRtf},
        Refused{"TrailingBackslash", "{\\rtf1 x\\", messages::kInvalidRtfEscape},
        Refused{"ShortHexEscape", "{\\rtf1 \\'4", messages::kInvalidRtfHexEscape},
        Refused{"BadHexEscape", "{\\rtf1 \\'4g}", messages::kInvalidRtfHexEscape},
        Refused{"BareHyphen", "{\\rtf1\\par-x}", messages::kInvalidRtfNumber},
        Refused{"NumberTooLong", "{\\rtf1\\fs99999999999999999999}", messages::kInvalidRtfNumber},
        Refused{"BinaryBeyondEnd", "{\\rtf1\\bin100 ab}", messages::kInvalidRtfBinaryLength},
        Refused{"NegativeBinary", "{\\rtf1\\bin-1 ab}", messages::kInvalidRtfBinaryLength},
        Refused{"UnicodeWithoutValue", "{\\rtf1\\u ab}", messages::kInvalidRtfUnicode},
        Refused{"UnicodeTooLarge", "{\\rtf1\\u65536}", messages::kInvalidRtfUnicode},
        Refused{"FallbackTooLong", "{\\rtf1\\uc33 x}", messages::kInvalidRtfFallback},
        Refused{"CodePage437", "{\\rtf1\\ansicpg437 x}", messages::kUnsupportedRtfEncoding},
        Refused{"BrokenGb18030", "{\\rtf1\\ansicpg936 \\'c4}", messages::kInvalidRtfEncoding},
        Refused{"Nesting257", Nested(257), messages::kRtfNestingTooDeep},
        Refused{"ExtraClose", "{\\rtf1 x}}", messages::kInvalidRtfNesting},
        Refused{"Unclosed", "{\\rtf1 {x}", messages::kUnclosedRtfGroup}),
    [](const auto& test) { return test.param.name; });

// Each 'x' becomes one UTF-16 unit, so the nine 1 MiB runs exceed the scan's limit of half of
// limits::kMaxText code units. Run fails there, before any UTF-8 is produced.
TEST(RtfLimitTest, RefusesTextBeyondTheLimit) {
  std::string rtf = "{\\rtf1 ";
  for (int i = 0; i < 9; ++i) rtf += std::string(1024 * 1024, 'x') + "\\par ";
  rtf += "}";
  const auto text = rtfText(rtf);
  ASSERT_FALSE(text.has_value());
  EXPECT_EQ(text.error().text(), messages::kTextTooLarge);
}

TEST(RtfLimitTest, LoneSurrogateEscapesBecomeReplacements) {
  constexpr int kEscapes = 1 << 20;
  std::string rtf = "{\\rtf1 ";
  for (int i = 0; i < kEscapes; ++i) rtf += "\\u-10240?";
  rtf += "}";
  const auto text = rtfText(rtf);
  ASSERT_TRUE(text.has_value()) << text.error().text();
  ASSERT_EQ(text->size(), std::size_t{kEscapes} * 3);
  EXPECT_EQ(text->substr(0, 3), "\xEF\xBF\xBD");
}

}  // namespace
}  // namespace qb::preview
