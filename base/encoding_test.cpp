/*
 * Tests the base64 and hex codecs of encoding.h and the code-point counting and appending of
 * utf8.h against fixed inputs and expected outputs. The base64 tests use the strict codec as the
 * reference that the table codec must match for every input length from 0 to 69 bytes.
 */
#include "base/encoding.h"

#include <gtest/gtest.h>

#include "base/utf8.h"

namespace qb {
namespace {

// Copies decoded bytes into a std::string so they compare directly with the plain-text vectors.
std::string Text(const std::vector<uint8_t>& v) { return std::string(v.begin(), v.end()); }

TEST(Base64Test, KnownVectorsBothWays) {
  const std::pair<const char*, const char*> vectors[] = {
      {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"\xff\xfe", "//4="}};
  for (auto [plain, encoded] : vectors) {
    EXPECT_EQ(Base64Encode(std::string_view(plain)), encoded);
    EXPECT_EQ(Text(Base64Decode(encoded).value()), plain);
  }
}

TEST(Base64Test, StrictDecodingRefusesSloppyText) {
  // Each entry breaks one strict rule: missing or partial padding, a length not a multiple of 4,
  // white space, surplus padding, URL-safe letters, padding alone, or padding followed by more
  // data.
  for (const char* bad : {"Zg", "Zg=", "Zm9", "Zm9v\n", "Zm 9v", "Zm9v====", "Z-8=", "Z_8=", "====", "Zg==Zg=="}) {
    EXPECT_FALSE(Base64Decode(bad).has_value()) << bad;
  }
}

TEST(Base64Test, TableCodecAgreesWithTheConstantTimeCodec) {
  std::string bytes;
  for (size_t length = 0; length < 70; ++length) {
    const std::string encoded = Base64Encode(bytes);
    const auto span = std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    EXPECT_EQ(Base64EncodePublic(span), encoded) << length;
    EXPECT_EQ(Text(Base64DecodePublic(encoded).value()), bytes) << length;
    // The next byte is length*37+11 as a char, so byte values spread over the range: at length 7,
    // 7*37+11 = 270 becomes 14.
    bytes += static_cast<char>(length * 37 + 11);
  }
  // The table decoder must refuse the same malformed inputs, plus three pad characters ("Z===")
  // and padding before data ("=Zg=").
  for (const char* bad : {"Zg", "Zg=", "Zm9", "Zm9v\n", "Zm 9v", "Z-8=", "Z_8=", "====", "Zg==Zg==", "Z===", "=Zg="}) {
    EXPECT_FALSE(Base64DecodePublic(bad).has_value()) << bad;
  }
}

TEST(HexTest, RoundTripAndValidation) {
  const std::vector<uint8_t> bytes = {0x00, 0xab, 0xff};
  EXPECT_EQ(HexEncode(bytes), "00abff");
  EXPECT_EQ(HexDecode("00ABff").value(), bytes);
  EXPECT_FALSE(HexDecode("0g").has_value());
  EXPECT_FALSE(HexDecode("abc").has_value());
  EXPECT_TRUE(IsLowerHex("00abff", 6));
  EXPECT_FALSE(IsLowerHex("00ABFF", 6));
  EXPECT_FALSE(IsLowerHex("00abff", 5));
}

TEST(Utf8Test, InvalidBytesCountOneEach) {
  EXPECT_EQ(CountCodePoints("abc"), 3u);
  EXPECT_EQ(CountCodePoints("中文字"), 3u);
  // Each byte of an invalid sequence counts as one code point, so the truncated, overlong,
  // surrogate and out-of-range cases below count their bytes.
  EXPECT_EQ(CountCodePoints("\xff\xfe"), 2u);
  EXPECT_EQ(CountCodePoints("\xe4\xb8"), 2u);        // truncated sequence
  EXPECT_EQ(CountCodePoints("\xc0\xaf"), 2u);        // overlong
  EXPECT_EQ(CountCodePoints("\xed\xa0\x80"), 3u);    // surrogate
  EXPECT_EQ(CountCodePoints("\xf4\x90\x80\x80"), 4u);  // above U+10FFFF
  std::string out;
  AppendUtf8(out, 0x1F600);
  EXPECT_EQ(out, "😀");
}

}  // namespace
}  // namespace qb
