/*
 * Checks pair boxes within this core: a box sealed to the shared pairing key opens again only
 * under the same request id and unchanged. Damaged, malformed or oversized box texts are refused,
 * with specific error texts where OpenPairText maps them. sealPair accepts only RSA-2048 public
 * keys with exponent 65537, and PairingKey's PKCS#1 form round-trips while other shapes are
 * refused.
 */
#include "sync/pair_box.h"

#include <gtest/gtest.h>

#include "base/encoding.h"
#include "base/json/reader.h"
#include "base/json/writer.h"
#include "sync/messages.h"
#include "sync/testing/pairing_fixtures.h"

namespace qb::sync {
namespace {

using testing::MakeOtherKey;
using testing::SampleAccess;
using testing::SharedPairingKey;

std::string AccessText(const core::Access& a) { return json::Marshal(a.ToJson()).value(); }

std::string SealSample(std::string_view id) {
  return sealPair(SharedPairingKey().PublicKey().value(), id, SampleAccess().ToJson()).value();
}

// The pair box text with one member replaced.
std::string WithMember(const std::string& box, const char* key, std::string value) {
  // Replaces one member of the box and leaves the others as sealed, so each case breaks exactly
  // one thing.
  json::Value v = json::Parse(box).value();
  v.Set(key, std::move(value));
  return json::Marshal(v).value();
}

TEST(PairBoxTest, OpensWhatItSealedForTheSameRequest) {
  const std::string box = SealSample("request-1");
  const json::Value parsed = json::Parse(box).value();
  // The box text starts with the "key" member, matching the order sealPair writes.
  EXPECT_EQ(box.substr(0, 8), R"({"key":")");
  EXPECT_EQ(Base64Decode(parsed.Find("nonce")->as_string()).value().size(), 12u);
  auto opened = openPair(SharedPairingKey(), "request-1", box);
  ASSERT_TRUE(opened.has_value()) << opened.error().text();
  EXPECT_EQ(AccessText(*opened), AccessText(SampleAccess()));
}

TEST(PairBoxTest, RefusesBoxesThatWereChangedOrMadeForAnotherRequest) {
  const std::string box = SealSample("request-1");
  const json::Value parsed = json::Parse(box).value();
  std::vector<uint8_t> cipher = Base64Decode(parsed.Find("cipher")->as_string()).value();
  // Flipping one bit of the cipher text must fail the GCM tag check.
  cipher[3] ^= 1;
  std::vector<uint8_t> wrapped = Base64Decode(parsed.Find("key")->as_string()).value();
  // Flipping one bit of the wrapped key must stop the box from opening, whether the unwrap fails
  // or yields a different key.
  wrapped[10] ^= 1;
  struct Case {
    std::string name;
    std::string id;
    std::string text;
    const char* want;  // nullptr: any error
  } cases[] = {
      {"other request", "request-2", box, nullptr},
      {"changed cipher byte", "request-1", WithMember(box, "cipher", Base64Encode(cipher)), nullptr},
      {"changed key byte", "request-1", WithMember(box, "key", Base64Encode(wrapped)), nullptr},
      {"13-byte nonce", "request-1", WithMember(box, "nonce", Base64Encode(std::string(13, 'n'))), kInvalidPairNonce},
      {"nonce not base64", "request-1", WithMember(box, "nonce", "%%%%"), kInvalidPairNonce},
      {"not JSON", "request-1", "{\"key\":", kInvalidPairBox},
      {"wrong member type", "request-1", R"({"key":1,"nonce":"","cipher":""})", kInvalidPairBox},
      {"too long", "request-1", box + std::string(kMaxPairBoxLength, ' '), kInvalidPairBox},
      {"empty members", "request-1", R"({"key":"","nonce":"","cipher":""})", nullptr},
  };
  // The cases cover the three tamperings with a valid key, and here unwrapping succeeds, so the
  // 13-byte and undecodable nonces reach the nonce check. The "too long" text exceeds
  // kMaxPairBoxLength by padding alone and is refused before parsing.
  for (const Case& c : cases) {
    auto r = openPair(SharedPairingKey(), c.id, c.text);
    ASSERT_FALSE(r.has_value()) << c.name;
    if (c.want != nullptr) {
      EXPECT_EQ(r.error().text(), c.want) << c.name;
    }
  }
}

// Each key below is valid DER of the wrong shape, or is not a key at all.
TEST(PairBoxTest, SealsOnlyForRsa2048WithExponent65537) {
  struct Case {
    const char* name;
    std::string public_key;
    const char* want;  // nullptr: a decoding error of its own
  } cases[] = {
      {"RSA-1024", MakeOtherKey(1024, 65537).public_key, kInvalidPairingPublicKey},
      {"RSA-3072", MakeOtherKey(3072, 65537).public_key, kInvalidPairingPublicKey},
      {"exponent 3", MakeOtherKey(2048, 3).public_key, kInvalidPairingPublicKey},
      {"EC P-256", MakeOtherKey(0, 0).public_key, kInvalidPairingPublicKey},
      {"not base64", "not base64!", nullptr},
      {"not DER", Base64Encode(std::string_view("not a key")), nullptr},
  };
  for (const Case& c : cases) {
    auto r = sealPair(c.public_key, "request-1", SampleAccess().ToJson());
    ASSERT_FALSE(r.has_value()) << c.name;
    if (c.want != nullptr) {
      EXPECT_EQ(r.error().text(), c.want) << c.name;
    } else {
      // Text that does not decode as a key reports the decoder's own error, so
      // kInvalidPairingPublicKey is kept for well-formed keys of the wrong type, size or exponent.
      EXPECT_NE(r.error().text(), kInvalidPairingPublicKey) << c.name;
    }
  }
}

TEST(PairingKeyTest, Pkcs1RoundTripKeepsTheKeyAndRefusesOtherShapes) {
  const PairingKey& key = SharedPairingKey();
  auto restored = PairingKey::FromPkcs1(key.Pkcs1().value());
  ASSERT_TRUE(restored.has_value()) << restored.error().text();
  EXPECT_EQ(restored->PublicKey().value(), key.PublicKey().value());
  // The restored key opens a box sealed to the original key's public half.
  EXPECT_TRUE(openPair(*restored, "r", SealSample("r")).has_value());

  // Well-formed keys of the wrong size or exponent get kInvalidPairingPrivateKey.
  EXPECT_EQ(PairingKey::FromPkcs1(MakeOtherKey(1024, 65537).private_der).error().text(), kInvalidPairingPrivateKey);
  EXPECT_EQ(PairingKey::FromPkcs1(MakeOtherKey(2048, 3).private_der).error().text(), kInvalidPairingPrivateKey);
  // Valid DER followed by one extra byte must be refused too.
  SecretBytes trailing = key.Pkcs1().value();
  trailing.push_back(0);
  for (const SecretBytes& der : {SecretBytes{1, 2, 3}, SecretBytes{}, trailing}) {
    auto r = PairingKey::FromPkcs1(der);
    ASSERT_FALSE(r.has_value());
    // Malformed bytes, empty input and trailing data report a parse error, not the key-shape
    // error.
    EXPECT_NE(r.error().text(), kInvalidPairingPrivateKey);
  }
}

}  // namespace
}  // namespace qb::sync
