// Request proofs and signed statements against the real program: every
// forgery is refused with its status and code, and nothing is stored.
#include <gtest/gtest.h>

#include "base/json/writer.h"
#include "cloud/testing/cloud_process.h"
#include "cloud/testing/test_client.h"
#include "base/json/loose.h"

namespace qb::cloud {
namespace {

using testing::Answer;
using testing::Body;
using testing::CloudProcess;
using testing::ProofParts;
using testing::TempDir;
using testing::Text;
using testing::TestAccount;

// Each test gets its own fixture object, so it starts its own service process on a new data
// directory and signs up one account there. Nothing stored by one test can be seen by the next.
class ProofTest : public ::testing::Test {
 protected:
  void SetUp() override {
    service_ = CloudProcess::Start(dir_.Join("data"));
    // A fatal failure in SetUp makes gtest skip the test body, so no test runs against a service
    // that failed to start.
    ASSERT_NE(service_, nullptr);
    account_ = TestAccount::Create(service_->url(), "proof@example.org");
  }
  // Members are destroyed in reverse order, so service_ goes before dir_, the directory its data
  // lives in.
  TempDir dir_;
  std::unique_ptr<CloudProcess> service_;
  TestAccount account_;
};

// Each case takes a valid proof for the same body and changes exactly one part. A 401
// "unauthorized" then shows that this part alone is checked.
TEST_F(ProofTest, ForgedRequestProofsAreUnauthorized) {
  const std::string body = account_.Packet("p1", 1);
  struct Case {
    const char* name;
    std::function<void(ProofParts&)> forge;
  };
  // A second device key pair unrelated to the account, used to sign with a key the service does
  // not know for it.
  const auto other = *core::signingPair<core::DeviceSigningKey>();
  // The two time cases move the proof's time by 6 * 60 * 1000 = 360000 ms either way. The test
  // therefore expects the accepted clock skew to be under six minutes.
  const std::vector<Case> cases = {
      {"time six minutes behind", [](ProofParts& p) { p.time_millis -= 6 * 60 * 1000; }},
      {"time six minutes ahead", [](ProofParts& p) { p.time_millis += 6 * 60 * 1000; }},
      {"body changed after signing", [&](ProofParts& p) { p.signed_body = account_.Packet("p1", 2); }},
      {"signed with another key", [&](ProofParts& p) { p.secret = other.secret_key; }},
      {"proof with a changed byte", [](ProofParts& p) { p.flip_proof = true; }},
      {"malformed nonce", [](ProofParts& p) { p.nonce = "not-a-nonce"; }},
  };
  for (const Case& c : cases) {
    // A new proof for every case, so each request carries an unused nonce. A replay refusal (see
    // ReplayedNonceIsUnauthorized) then cannot hide whether the forged part itself was refused.
    ProofParts parts = account_.FreshProof(body);
    c.forge(parts);
    const Answer a = account_.SignedWith("POST", "/operations", body, parts);
    EXPECT_EQ(a.status, 401) << c.name;
    EXPECT_EQ(a.Code(), "unauthorized") << c.name;
  }
  // The same request with the account token but no proof must be refused too.
  const Answer no_proof = account_.WithToken("POST", "/operations", body);
  EXPECT_EQ(no_proof.status, 401);
  // An empty first page shows that none of the seven refused requests stored an operation.
  EXPECT_EQ(account_.Page(0).size(), 0u);
}

TEST_F(ProofTest, ReplayedNonceIsUnauthorized) {
  const std::string body = account_.Packet("p1", 1);
  // The same parts are sent twice: the first is accepted and the second is refused, even though
  // every signed field is still valid.
  const ProofParts parts = account_.FreshProof(body);
  EXPECT_EQ(account_.SignedWith("POST", "/operations", body, parts).status, 200);
  const Answer replay = account_.SignedWith("POST", "/operations", body, parts);
  EXPECT_EQ(replay.status, 401);
  EXPECT_EQ(replay.Code(), "unauthorized");
  // Exactly one operation is stored, the one from the accepted first request.
  EXPECT_EQ(account_.Page(0).size(), 1u);
}

TEST_F(ProofTest, UnknownOrMissingTokenIsUnauthorized) {
  EXPECT_EQ(testing::Send(service_->url(), "GET", "/vault", "").Code(), "unauthorized");
  // A bearer token that no sign-in issued fails the same way as no Authorization header at all.
  EXPECT_EQ(testing::Send(service_->url(), "GET", "/vault", "", {"Authorization: Bearer 00"}).Code(), "unauthorized");
}

TEST(StatementTest, VaultStatementsAreCheckedAgainstRootKeyAndChallenge) {
  TempDir dir;
  auto service = CloudProcess::Start(dir.Join("data"));
  ASSERT_NE(service, nullptr);
  // The account is built by hand from a sign-in answer, so no vault exists yet and the test can
  // create it itself.
  TestAccount a;
  a.url = service->url();
  const json::Value login = TestAccount::SignIn(a.url, "st@example.org");
  a.account_id = qb::str(login.Find("accountId"));
  a.token = qb::str(login.Find("token"));
  a.challenge = qb::str(login.Find("challenge"));
  a.vault_id = "vault-1";
  a.root = *core::signingPair<core::RootSecret>();
  const std::string envelope = TestAccount::EnvelopeText(a.vault_id, a.root.public_key);
  // Builds the vault request with the given proof and envelope; the cases below differ only in
  // these two values.
  auto body = [&](const std::string& proof, const std::string& env) {
    json::Object o;
    o.emplace("vaultId", a.vault_id);
    o.emplace("rootKey", a.root.public_key);
    o.emplace("envelope", env);
    o.emplace("proof", proof);
    return Text(json::Value(std::move(o)));
  };
  // The create statement is right in every field except the challenge. It is refused with 400
  // "invalid_proof", and the null vault shows nothing was stored.
  const std::string other_challenge =
      a.RootSign({"create", a.account_id, a.vault_id, a.root.public_key, envelope, "another challenge"});
  const Answer refused = a.WithToken("POST", "/vault", body(other_challenge, envelope));
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(refused.Code(), "invalid_proof");
  EXPECT_TRUE(a.WithToken("GET", "/vault").Json().Find("vault")->is_null());

  const std::string good = a.RootSign({"create", a.account_id, a.vault_id, a.root.public_key, envelope, a.challenge});
  ASSERT_EQ(a.WithToken("POST", "/vault", body(good, envelope)).status, 200);
  // Creating the same vault a second time is a conflict (409), even with a valid proof.
  EXPECT_EQ(a.WithToken("POST", "/vault", body(good, envelope)).status, 409);

  // A new envelope for the same vault and key.
  const std::string replaced = TestAccount::EnvelopeText(a.vault_id, a.root.public_key) + " ";
  const auto stranger = *core::signingPair<core::RootSecret>();
  // A correct envelope statement signed by a key other than the vault's root key.
  const std::string forged = *core::Sign(
      Text(json::Value(json::Array{"envelope", a.account_id, a.vault_id, a.root.public_key, replaced, a.challenge})),
      stranger.secret_key);
  EXPECT_EQ(a.WithToken("PUT", "/vault", body(forged, replaced)).Code(), "invalid_proof");
  const std::string signed_put =
      a.RootSign({"envelope", a.account_id, a.vault_id, a.root.public_key, replaced, a.challenge});
  ASSERT_EQ(a.WithToken("PUT", "/vault", body(signed_put, replaced)).status, 200);
  // After the replacement the new envelope text is returned and version reads 2, while epoch and
  // root_key stay as they were.
  const json::Value vault = *a.WithToken("GET", "/vault").Json().Find("vault");
  EXPECT_EQ(qb::str(vault.Find("envelope")), replaced);
  EXPECT_EQ(qb::integer(vault.Find("version")), 2);
  EXPECT_EQ(qb::integer(vault.Find("epoch")), 1);
  EXPECT_EQ(qb::str(vault.Find("root_key")), a.root.public_key);
}

TEST(StatementTest, EnrolmentOverAnotherChallengeIsRefused) {
  TempDir dir;
  auto service = CloudProcess::Start(dir.Join("data"));
  ASSERT_NE(service, nullptr);
  // b is a second session of a's account: a copy of a that differs only in the token from a new
  // sign-in.
  TestAccount a = TestAccount::Create(service->url(), "en@example.org");
  const json::Value login = TestAccount::SignIn(a.url, a.email);
  TestAccount b = a;
  b.token = qb::str(login.Find("token"));
  const auto keys = *core::signingPair<core::DeviceSigningKey>();
  json::Object o;
  o.emplace("id", "device-b");
  o.emplace("publicKey", keys.public_key);
  o.emplace("nameCipher", "{}");
  // The enrol statement is signed over a's challenge, not the challenge of b's session. It is
  // refused, and the device list still holds only a's device.
  o.emplace("proof", a.RootSign({"enroll", a.account_id, a.vault_id, "device-b", keys.public_key, a.challenge}));
  const Answer refused = b.WithToken("POST", "/devices/enroll", Text(json::Value(std::move(o))));
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(refused.Code(), "invalid_proof");
  EXPECT_EQ(a.Signed("GET", "/devices").Json().Find("devices")->as_array().size(), 1u);
}

TEST(StatementTest, RevokedDeviceIsRefusedAndCannotEnrolAgain) {
  TempDir dir;
  auto service = CloudProcess::Start(dir.Join("data"));
  ASSERT_NE(service, nullptr);
  TestAccount a = TestAccount::Create(service->url(), "rv@example.org");
  TestAccount b = a.AnotherDevice();
  // a signs a revoke statement for b carrying the given version. Version 7 is refused and leaves b
  // working; version 1 is accepted.
  auto revoke = [&](int64_t version) {
    json::Object o;
    o.emplace("deviceId", b.device.id);
    o.emplace("proof", a.RootSign({"revoke", a.account_id, a.vault_id, b.device.id, version}));
    return a.Signed("POST", "/devices/revoke", Text(json::Value(std::move(o))));
  };
  EXPECT_EQ(revoke(7).Code(), "invalid_proof");
  EXPECT_EQ(b.Signed("GET", "/devices").status, 200);
  ASSERT_EQ(revoke(1).status, 200);

  const Answer refused = b.Signed("GET", "/devices");
  EXPECT_EQ(refused.status, 403);
  EXPECT_EQ(refused.Code(), "device_revoked");
  const json::Value devices = a.Signed("GET", "/devices").Json();
  int revoked = 0;
  // Counts the devices whose revoked field is nonzero; exactly one, b's, is expected.
  for (const json::Value& d : devices.Find("devices")->as_array()) revoked += qb::integer(d.Find("revoked")) != 0;
  EXPECT_EQ(revoked, 1);

  // The same device id under a fresh sign-in stays revoked.
  const json::Value login = TestAccount::SignIn(a.url, a.email);
  // The revoked device id and key, presented under a new sign-in with that session's own
  // challenge. It is still refused with 403 "device_revoked".
  TestAccount again = b;
  again.token = qb::str(login.Find("token"));
  json::Object o;
  o.emplace("id", b.device.id);
  o.emplace("publicKey", b.device.keys.public_key);
  o.emplace("nameCipher", "{}");
  o.emplace("proof", a.RootSign({"enroll", a.account_id, a.vault_id, b.device.id, b.device.keys.public_key,
                                 qb::str(login.Find("challenge"))}));
  const Answer enrol = again.WithToken("POST", "/devices/enroll", Text(json::Value(std::move(o))));
  EXPECT_EQ(enrol.status, 403);
  EXPECT_EQ(enrol.Code(), "device_revoked");
}

}  // namespace
}  // namespace qb::cloud
