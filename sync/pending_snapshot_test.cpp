/*
 * Tests the sealed export of a pending sign-in. A round trip is run with and without a pairing
 * key. Texts are refused when they come from another device key, are damaged or too long, have
 * another version, are incomplete or carry a bad key. Cases whose error comes from a lower layer
 * (box parsing, decryption or base64) are checked only to fail with something other than the
 * invalid-session error.
 */
#include "sync/pending_snapshot.h"

#include <gtest/gtest.h>

#include "base/encoding.h"
#include "base/json/reader.h"
#include "base/json/writer.h"
#include "core/crypto/crypto.h"
#include "sync/messages.h"
#include "sync/testing/pairing_fixtures.h"

namespace qb::sync {
namespace {

// A full login record whose "Private" holds an object, to show that sealing replaces it with null.
json::Value Login() {
  return json::Parse(R"({"passwordSetupRequired":false,"verificationToken":"","token":"login-token",)"
                     R"("accountId":"acc","challenge":"ch","expires":99,"proofVersion":1,)"
                     R"("Endpoint":"https://cloud.example","Email":"a@example.com","AccountPassword":"pw",)"
                     R"("Remote":null,"Pair":{"id":"pair_1"},"Private":{"not":"exported"}})")
      .value();
}

// An exported text of `plaintext` sealed as the export seals it.
std::string SealedText(std::string_view plaintext, const std::string& device_key) {
  // Seals any plaintext with the same key role and context as the export, so decoding rules can be
  // tested on records SealPendingSnapshot would never write.
  return json::Marshal(core::Seal(plaintext, PendingSessionKey::FromBase64(device_key).value(), core::PendingLoginContext()).value().ToJson()).value();
}

class PendingSnapshotTest : public ::testing::Test {
 protected:
  // A fresh random device key, in base64, for each test.
  std::string device_key_ = std::string(PendingSessionKey::Random().value().ExportBase64());
};

TEST_F(PendingSnapshotTest, RoundTripKeepsTheLoginAndTheKey) {
  const PairingKey& key = testing::SharedPairingKey();
  const std::string text = SealPendingSnapshot(Login(), &key, device_key_).value();
  PendingSnapshot restored = OpenPendingSnapshot(text, device_key_).value();
  json::Value want = Login();
  // The restored record equals the original except for "Private", which sealing sets to null.
  want.Set("Private", nullptr);
  EXPECT_EQ(restored.login, want);
  ASSERT_TRUE(restored.key.has_value());
  EXPECT_EQ(restored.key->PublicKey().value(), key.PublicKey().value());

  // Without a key no "privateKey" is written, so the restored key stays empty.
  PendingSnapshot without = OpenPendingSnapshot(SealPendingSnapshot(Login(), nullptr, device_key_).value(), device_key_)
                                .value();
  EXPECT_FALSE(without.key.has_value());
}

TEST_F(PendingSnapshotTest, RefusesForeignDamagedAndIncompleteTexts) {
  const std::string good = SealPendingSnapshot(Login(), nullptr, device_key_).value();
  // An RSA-1024 private key with exponent 65537; a restored key must be RSA-2048, so this one is
  // refused for its size alone.
  const std::string small_key = Base64Encode(testing::MakeOtherKey(1024, 65537).private_der);
  struct Case {
    const char* name;
    std::string text;
    std::string device_key;
    const char* want;  // nullptr: an error of its own
  } cases[] = {
      {"other device key", good, std::string(PendingSessionKey::Random().value().ExportBase64()), nullptr},
      {"invalid device key", good, "short", nullptr},
      {"too long", good + std::string(kMaxPendingSessionText, ' '), device_key_, kInvalidPendingSession},
      {"not a box", "[]", device_key_, nullptr},
      {"version 2", SealedText(R"({"version":2,"login":{"token":"t","accountId":"a","challenge":"c"}})", device_key_),
       device_key_, kInvalidPendingSession},
      {"no token", SealedText(R"({"version":1,"login":{"token":"","accountId":"a","challenge":"c"}})", device_key_),
       device_key_, kInvalidPendingSession},
      {"no challenge", SealedText(R"({"version":1,"login":{"token":"t","accountId":"a"}})", device_key_), device_key_,
       kInvalidPendingSession},
      {"RSA-1024 key",
       SealedText(R"({"version":1,"login":{"token":"t","accountId":"a","challenge":"c"},"privateKey":")" + small_key +
                      R"("})",
                  device_key_),
       device_key_, kInvalidPairingPrivateKey},
      {"key not base64",
       SealedText(R"({"version":1,"login":{"token":"t","accountId":"a","challenge":"c"},"privateKey":"%"})",
                  device_key_),
       device_key_, nullptr},
  };
  // Every case must fail. A case with an expected text must match it, and the rest must fail with
  // something other than the invalid-session error.
  for (const Case& c : cases) {
    auto r = OpenPendingSnapshot(c.text, c.device_key);
    ASSERT_FALSE(r.has_value()) << c.name;
    if (c.want != nullptr) {
      EXPECT_EQ(r.error().text(), c.want) << c.name;
    } else {
      EXPECT_NE(r.error().text(), kInvalidPendingSession) << c.name;
    }
  }
  // A device key that does not decode also stops the seal.
  EXPECT_FALSE(SealPendingSnapshot(Login(), nullptr, "short").has_value());
}

}  // namespace
}  // namespace qb::sync
