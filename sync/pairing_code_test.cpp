/*
 * Checks the pairing-code helpers case by case: typed codes that normalise or fail, QR texts that
 * parse or fail with their own error, fingerprints of valid, damaged and empty key texts, and the
 * two fields FillPairingFields sets.
 */
#include "sync/pairing_code.h"

#include <gtest/gtest.h>

#include "base/encoding.h"
#include "sync/messages.h"

namespace qb::sync {
namespace {

TEST(PairingCodeTest, NormalisesTypedCodes) {
  // Spaces, tabs, line breaks and hyphens may appear anywhere, even between single letters.
  const std::pair<const char*, const char*> accepted[] = {
      {"ABCDEFGHJKLM", "ABCDEFGHJKLM"},
      {"abcd-efgh-jkmn", "ABCDEFGHJKMN"},
      {" abcd - efgh - 2345\r\n", "ABCDEFGH2345"},
      {"a\tb c-d-e-f-g-h-j-k-l-m", "ABCDEFGHJKLM"},
  };
  for (auto [in, want] : accepted) EXPECT_EQ(normalizePairingCode(in).value(), want) << in;
  // Each of these fails: one character outside the alphabet (O, I, 0, 1), 11 and 13 characters,
  // the empty text, dots (which are not dropped) and a non-ASCII letter.
  for (const char* in : {"ABCDEFGHJKLO", "ABCDEFGHJKLI", "ABCDEFGHJKL0", "ABCDEFGHJKL1", "ABCDEFGHJKL",
                         "ABCDEFGHJKLMN", "", "ABCD.EFGH.JKLM", "ABCDEFGHJK\xC3\xA4"}) {
    auto r = normalizePairingCode(in);
    ASSERT_FALSE(r.has_value()) << in;
    EXPECT_EQ(r.error().text(), kIncompletePairingCode) << in;
  }
}

TEST(PairingCodeTest, ParsesQRTexts) {
  auto qr = parsePairingQR("  dosvik-pair-v1:abcd-efgh-jkmn:0123456789abcdef\n").value();
  EXPECT_EQ(qr.code, "ABCDEFGHJKMN");
  EXPECT_EQ(qr.fingerprint, "0123456789ABCDEF");
  // A text built by pairingQR parses back to the same fingerprint.
  EXPECT_EQ(parsePairingQR(pairingQR("ABCDEFGHJKMN", "FEDCBA9876543210")).value().fingerprint, "FEDCBA9876543210");

  // Each fails as a QR text: a fourth piece, another format, no format, a 15- or 18-character
  // fingerprint, a non-hex character and an empty fingerprint.
  for (const char* in : {"dosvik-pair-v1:ABCDEFGHJKMN:0123456789ABCDEF:00", "dosvik-pair-v2:ABCDEFGHJKMN:0123456789ABCDEF",
                         "ABCDEFGHJKMN:0123456789ABCDEF", "dosvik-pair-v1:ABCDEFGHJKMN:0123456789ABCDE",
                         "dosvik-pair-v1:ABCDEFGHJKMN:0123456789ABCDEF01", "dosvik-pair-v1:ABCDEFGHJKMN:0123456789ABCDEG",
                         "dosvik-pair-v1:ABCDEFGHJKMN:", ""}) {
    auto r = parsePairingQR(in);
    ASSERT_FALSE(r.has_value()) << in;
    EXPECT_EQ(r.error().text(), kInvalidPairingQR) << in;
  }
  // A faulty code inside a well-formed QR text reports the code's own error.
  EXPECT_EQ(parsePairingQR("dosvik-pair-v1:ABCDEFGHJKM0:0123456789ABCDEF").error().text(), kIncompletePairingCode);
}

TEST(PairingCodeTest, FingerprintIsTheStartOfTheKeysDigest) {
  // SHA-256("abc") = ba7816bf8f01cfea..., SHA-256("") = e3b0c44298fc1c14...
  EXPECT_EQ(fingerprint(Base64Encode(std::string_view("abc"))), "BA7816BF8F01CFEA");
  // The run stops at '!', and its four characters form one whole group, so they give the same
  // digest as the encoded text above.
  EXPECT_EQ(fingerprint("YWJj!!!!"), "BA7816BF8F01CFEA");  // the valid groups before the fault count
  // All six characters are in the alphabet, but 6 / 4 * 4 = 4, so the trailing pair is ignored.
  EXPECT_EQ(fingerprint("YWJjZA"), "BA7816BF8F01CFEA");    // an unpadded last group does not
  // An empty key hashes no bytes.
  EXPECT_EQ(fingerprint(""), "E3B0C44298FC1C14");
}

TEST(PairingCodeTest, QRTextOfAnEmptyRequestKeepsBothSeparators) {
  // pairingQR checks nothing, so an empty code and fingerprint still give both separators; this is
  // what an unstarted request shows.
  EXPECT_EQ(pairingQR("", ""), "dosvik-pair-v1::");
}

TEST(PairingCodeTest, FillsTheRequestsLocalFields) {
  PairRequest request;
  request.code = "ABCDEFGHJKMN";
  request.public_key = "YWJj";
  // The key text gives the same fingerprint as in the test above, and the QR text is built from
  // the code and that fingerprint.
  FillPairingFields(request);
  EXPECT_EQ(request.fingerprint, "BA7816BF8F01CFEA");
  EXPECT_EQ(request.qr_code, "dosvik-pair-v1:ABCDEFGHJKMN:BA7816BF8F01CFEA");
}

}  // namespace
}  // namespace qb::sync
