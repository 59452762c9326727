/*
 * Tests decodeText through tables of inputs paired with their expected UTF-8 or failure message.
 * Further tests cover the size limit, sequences cut by the 64 KiB conversion windows, and long
 * runs of invalid units. The last argument of each INSTANTIATE call turns the name field into the
 * gtest parameter name.
 */
#include "preview/decode_text.h"

#include <gtest/gtest.h>

#include <string>

#include "preview/messages.h"

namespace qb::preview {
namespace {

using namespace std::string_literals;

// The same figure as limits::kMaxText, spelled out so that the test pins the number rather than
// following the constant.
constexpr std::size_t kLimit = 16 * 1024 * 1024;

struct Decoded {
  std::string name;
  std::string input;
  std::string text;
};

class DecodeTextTest : public ::testing::TestWithParam<Decoded> {};

// On failure the error text is printed, which shows which branch of decodeText refused the input.
TEST_P(DecodeTextTest, GivesUtf8) {
  const auto text = decodeText(GetParam().input);
  ASSERT_TRUE(text.has_value()) << text.error().text();
  EXPECT_EQ(*text, GetParam().text);
}

// Inputs holding zero bytes use the s suffix, since a plain literal would end at the first zero.
INSTANTIATE_TEST_SUITE_P(
    Encodings, DecodeTextTest,
    ::testing::Values(
        Decoded{"Utf8Unchanged", "h\xC3\xA9llo \xE4\xBD\xA0\n", "h\xC3\xA9llo \xE4\xBD\xA0\n"},
        Decoded{"Utf8MarkDropped", "\xEF\xBB\xBFhi", "hi"},
        Decoded{"Empty", "", ""},
        Decoded{"Utf16LittleEndian", "\xFF\xFEh\0\xE9\0\x60\x4F\x3D\xD8\x00\xDE"s,
                "h\xC3\xA9\xE4\xBD\xA0\xF0\x9F\x98\x80"},
        Decoded{"Utf16BigEndian", "\xFE\xFF\0h\0\xE9\x4F\x60"s, "h\xC3\xA9\xE4\xBD\xA0"},
        Decoded{"Utf16MarkOnly", "\xFF\xFE", ""},
        // Zero bytes are ordinary in UTF-16 text.
        Decoded{"Utf16WithNul", "\xFF\xFE\0\0a\0"s, "\0a"s},
        Decoded{"Utf16UnpairedSurrogates", "\xFF\xFE\x00\xD8h\0\x00\xDC\x3D\xD8"s,
                "\xEF\xBF\xBDh\xEF\xBF\xBD\xEF\xBF\xBD"},
        // A second mark after the first is text, not another mark.
        Decoded{"Utf16SecondMarkKept", "\xFF\xFE\xFF\xFEx\0"s, "\xEF\xBB\xBFx"},
        Decoded{"Gb18030", "\xC4\xE3\xBA\xC3, world", "\xE4\xBD\xA0\xE5\xA5\xBD, world"},
        Decoded{"Gb18030FourByte", "\x90\x30\x81\x30", "\xF0\x90\x80\x80"}),
    [](const auto& test) { return test.param.name; });

struct Refused {
  std::string name;
  std::string input;
  const char* message;
};

class DecodeTextRefusalTest : public ::testing::TestWithParam<Refused> {};

// The message is compared as text, so it must match the constant in messages.h exactly.
TEST_P(DecodeTextRefusalTest, FailsWithMessage) {
  const auto text = decodeText(GetParam().input);
  ASSERT_FALSE(text.has_value());
  EXPECT_EQ(text.error().text(), GetParam().message);
}

// A lone 0xFF is not a whole mark, so it falls through to GB18030 and is refused there; a UTF-8
// surrogate is invalid UTF-8 and likewise ends in the GB18030 branch.
INSTANTIATE_TEST_SUITE_P(
    Faults, DecodeTextRefusalTest,
    ::testing::Values(
        Refused{"Utf16OddLength", "\xFF\xFEh\0!", messages::kInvalidUtf16},
        Refused{"NulInUtf8", "ab\0c"s, messages::kBinaryContent},
        Refused{"NulAfterUtf8Mark", "\xEF\xBB\xBF\0"s, messages::kBinaryContent},
        Refused{"LoneFF", "\xFF", messages::kUnsupportedEncoding},
        Refused{"TruncatedGb18030", "\xC4\xE3\xBA", messages::kUnsupportedEncoding},
        // A valid GB18030 sequence that stands for U+FFFD is no readable text.
        Refused{"Gb18030ReplacementCharacter", "\x84\x31\xA4\x37", messages::kUnsupportedEncoding},
        Refused{"Utf8Surrogate", "\xED\xA0\x80", messages::kUnsupportedEncoding}),
    [](const auto& test) { return test.param.name; });

TEST(DecodeTextLimitTest, AcceptsExactlyTheLimit) {
  std::string content(kLimit, 'a');
  const auto text = decodeText(content);
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(text->size(), kLimit);

  // One byte past the limit is refused before any decoding is tried.
  content.push_back('a');
  const auto refused = decodeText(content);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().text(), messages::kTextTooLarge);
}

// Conversion runs in windows of 64 KiB of input; a sequence cut by a
// window's end is still one character.
TEST(DecodeTextLimitTest, SequencesAcrossConversionWindowsStayWhole) {
  constexpr std::size_t kWindow = 64 * 1024;
  // kWindow - 1 ASCII bytes leave only the first byte of the two-byte sequence in the first
  // window, so iconv reports it incomplete and Run resumes with the next window instead of
  // replacing it.
  const auto gb18030 = decodeText(std::string(kWindow - 1, 'a') + "\xC4\xE3");
  ASSERT_TRUE(gb18030.has_value());
  EXPECT_EQ(*gb18030, std::string(kWindow - 1, 'a') + "\xE4\xBD\xA0");

  std::string utf16 = "\xFF\xFE";
  // After the mark, 32767 two-byte units fill 65534 bytes, so the window ends between the two
  // halves of the surrogate pair.
  for (std::size_t i = 0; i < kWindow / 2 - 1; ++i) utf16 += "a\0"s;
  utf16 += "\x3D\xD8\x00\xDE"s;
  const auto text = decodeText(utf16);
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(*text, std::string(kWindow / 2 - 1, 'a') + "\xF0\x9F\x98\x80");
}

// Each invalid unit is replaced where conversion stopped; the work must not
// start over for the rest of the input, or text of this size never ends.
TEST(DecodeTextLimitTest, LoneSurrogatesUpToTheLimitBecomeReplacements) {
  std::string content = "\xFF\xFE";
  content.reserve(kLimit);
  while (content.size() + 2 <= kLimit) content.append("\x00\xD8", 2);
  const auto text = decodeText(content);
  ASSERT_TRUE(text.has_value());
  // (kLimit - 2) / 2 = 8,388,607 units, each becoming the three-byte U+FFFD.
  const std::size_t units = (content.size() - 2) / 2;
  ASSERT_EQ(text->size(), units * 3);
  // The tail shows that replacement continues to the very end of the input.
  EXPECT_EQ(text->substr(text->size() - 6), "\xEF\xBF\xBD\xEF\xBF\xBD");
}

}  // namespace
}  // namespace qb::preview
