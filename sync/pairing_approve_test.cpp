/*
 * Exercises the approving side of pairing through Engine against a scripted server. The fixture
 * creates a vault, signs it in to that server and prepares a lookup answer that passes every check
 * in Approve by default. Each test edits one member of that answer or one argument, then inspects
 * what the server recorded. ApprovedPlaintext opens the posted box with the shared pairing key to
 * see exactly what material was sealed.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <functional>

#include "base/clock.h"
#include "base/json/reader.h"
#include "base/json/writer.h"
#include "core/vault/testing/vault_fixture.h"
#include "sync/engine.h"
#include "sync/pair_box.h"
#include "sync/pairing_code.h"
#include "sync/testing/pairing_fixtures.h"
#include "sync/testing/scripted_server.h"

namespace qb::sync {
namespace {

using testing::Reply;
using testing::ScriptedServer;
using testing::SharedPairingKey;

constexpr char kCode[] = "ABCDEFGHJKMN";
// The code as a user might type it, lower case with dashes; the lookup target shows it is
// normalized to kCode.
constexpr char kTypedCode[] = "abcd-efgh-jkmn";

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

class PairingApproveTest : public ::testing::Test {
 protected:
  // dir_, server_, created_ and engine_ are declared in the order they depend on each other, so
  // the vault's directory and the server's endpoint exist before they are used here.
  PairingApproveTest() : created_(core::testing::CreateVault(dir_.path())), engine_(*created_.vault) {
    // The token, endpoint and account id give the approver a session whose calls go to server_,
    // with account "acc" matching the lookup answer.
    EXPECT_TRUE(created_.vault
                    ->UpdateConfig(json::Object{{"token", "session-token"},
                                                {"endpoint", server_.endpoint()},
                                                {"accountId", "acc"}})
                    .has_value());
    public_key_ = SharedPairingKey().PublicKey().value();
  }

  // The service's answer to a lookup, changed by `edit`.
  void AnswerLookup(const std::function<void(json::Value&)>& edit = {}) {
    json::Value request = json::Parse(R"({"deviceInfo":{"name":"New Mac","model":"","platform":"mac","osVersion":""},)"
                                      R"("created":1,"id":"pair_1","kind":"native","status":"pending","accountId":"acc"})")
                              .value();
    request.Set("code", kCode);
    // Ten minutes (600000 ms) ahead, so the expiry check passes; the vault id is the vault's own,
    // so the elsewhere check passes as well.
    request.Set("expires", NowMillis() + 600000);
    request.Set("publicKey", public_key_);
    request.Set("vaultId", created_.vault->Envelope().value().vault_id);
    if (edit) edit(request);
    server_.Answer("GET", "/pairing/lookup", Reply(200, json::Marshal(request).value()));
    // The approve call is answered too, so a test that reaches it succeeds and the request is
    // recorded.
    server_.Answer("POST", "/pairing/approve", Reply(200, "{}"));
  }
  std::vector<testing::RecordedRequest> Approvals() {
    std::vector<testing::RecordedRequest> out;
    for (auto& r : server_.Requests()) {
      if (r.target == "/pairing/approve") out.push_back(r);
    }
    return out;
  }
  // The plaintext of the one approval's pair box.
  std::string ApprovedPlaintext() {
    auto approvals = Approvals();
    // Exactly one approval is expected, and on none the function returns empty so the test fails
    // instead of crashing.
    EXPECT_EQ(approvals.size(), 1u);
    if (approvals.empty()) return {};
    const json::Value body = json::Parse(approvals[0].body).value();
    EXPECT_EQ(body.Find("id")->as_string(), "pair_1");
    // OpenPairText rather than openPair, because web material is not an access record; the id must
    // be "pair_1" to match the sealed additional data.
    SecretBytes plain = OpenPairText(SharedPairingKey(), "pair_1", body.Find("payload")->as_string()).value();
    return std::string(plain.begin(), plain.end());
  }

  core::testing::TempDir dir_;
  ScriptedServer server_;
  core::testing::CreatedVault created_;
  Engine engine_;
  std::string public_key_;
  Context ctx_ = Context::Background();
};

TEST_F(PairingApproveTest, InspectShowsTheRequestWithItsFingerprint) {
  AnswerLookup();
  PairRequest request = engine_.InspectPairing(ctx_, kTypedCode).value();
  EXPECT_EQ(request.device_info->name, "New Mac");
  EXPECT_EQ(request.fingerprint, fingerprint(public_key_));
  EXPECT_EQ(request.qr_code, pairingQR(kCode, request.fingerprint));
  const auto lookup = server_.Requests().at(0);
  // The typed code was normalized to kCode before it was sent.
  EXPECT_EQ(lookup.target, std::string("/pairing/lookup?code=") + kCode);
  EXPECT_EQ(lookup.Header("authorization"), "Bearer session-token");
  EXPECT_TRUE(lookup.Has("x-dosvik-proof"));
}

TEST_F(PairingApproveTest, NativeRequestReceivesTheWholeAccessRecord) {
  AnswerLookup();
  ASSERT_TRUE(engine_.ApprovePairing(ctx_, kTypedCode, core::testing::kPassphrase, fingerprint(public_key_)));
  const core::Access access = created_.vault->Access(core::testing::kPassphrase).value();
  EXPECT_EQ(ApprovedPlaintext(), json::Marshal(access.ToJson()).value());
  // Guards the web test below: the root secret exists in the vault, so its absence there is
  // meaningful.
  EXPECT_FALSE(access.secrets.root_secret.empty());
}

TEST_F(PairingApproveTest, WebRequestReceivesNoRootSecret) {
  AnswerLookup([](json::Value& r) { r.Set("kind", "web"); });
  // Typed code and a lower-case fingerprint: the QR text is read leniently.
  ASSERT_TRUE(engine_.ApprovePairingQR(ctx_, pairingQR(kTypedCode, Lower(fingerprint(public_key_))),
                                       core::testing::kPassphrase));
  const core::Access access = created_.vault->Access(core::testing::kPassphrase).value();
  // Web material holds only the vault id, the root public value, the exported key and the epoch.
  EXPECT_EQ(ApprovedPlaintext(), R"({"envelope":{"vaultId":")" + access.envelope.vault_id + R"(","rootPublic":")" +
                                     access.envelope.root_public + R"("},"key":")" + access.secrets.key.ExportBase64() +
                                     R"(","epoch":)" + std::to_string(access.secrets.epoch) + "}");
}

TEST_F(PairingApproveTest, RefusalsSendNothing) {
  const std::string print = fingerprint(public_key_);
  const std::string lower_print = Lower(print);
  struct Case {
    const char* name;
    std::function<void(json::Value&)> edit;
    std::string expected;
    std::string pass;
    // Approve checks the fingerprint, then status and expiry, then the passphrase, then account
    // and vault, then kind, so each case breaks one check while all earlier checks pass. The
    // fingerprint comparison is exact, so lower case fails here, though the QR path accepts it.
    std::string want;  // empty: any error
  } cases[] = {
      {"no fingerprint", {}, "", core::testing::kPassphrase, kFingerprintNotConfirmed},
      {"lower-case fingerprint", {}, lower_print, core::testing::kPassphrase, kFingerprintNotConfirmed},
      {"cancelled", [](json::Value& r) { r.Set("status", "cancelled"); }, print, core::testing::kPassphrase,
       kPairingRequestInvalid},
      {"expired", [](json::Value& r) { r.Set("expires", NowMillis() - 1); }, print, core::testing::kPassphrase,
       kPairingRequestInvalid},
      {"other account", [](json::Value& r) { r.Set("accountId", "other"); }, print, core::testing::kPassphrase,
       kPairingRequestElsewhere},
      {"other vault", [](json::Value& r) { r.Set("vaultId", "other"); }, print, core::testing::kPassphrase,
       kPairingRequestElsewhere},
      {"other kind", [](json::Value& r) { r.Set("kind", "tv"); }, print, core::testing::kPassphrase,
       kUnsupportedDeviceKind},
      {"wrong passphrase", {}, print, "not the passphrase at all", ""},
  };
  for (const Case& c : cases) {
    AnswerLookup(c.edit);
    auto status = engine_.ApprovePairing(ctx_, kTypedCode, c.pass, c.expected);
    ASSERT_FALSE(status.has_value()) << c.name;
    if (!c.want.empty()) {
      EXPECT_EQ(status.error().text(), c.want) << c.name;
    }
  }
  // A key that is not RSA-2048 with exponent 65537, with its own fingerprint.
  const std::string small_key = testing::MakeOtherKey(1024, 65537).public_key;
  AnswerLookup([&](json::Value& r) { r.Set("publicKey", small_key); });
  EXPECT_EQ(engine_.ApprovePairing(ctx_, kTypedCode, core::testing::kPassphrase, fingerprint(small_key)).error().text(),
            kInvalidPairingPublicKey);
  // Every refusal happens before the approve call, so the server never receives one.
  EXPECT_TRUE(Approvals().empty());
}

TEST_F(PairingApproveTest, NeedsASession) {
  // Clearing the token leaves no signed-in session, so neither call reaches the server.
  ASSERT_TRUE(created_.vault->UpdateConfig(json::Object{{"token", nullptr}}));
  EXPECT_EQ(engine_.InspectPairing(ctx_, kCode).error().text(), kAccountNotConnected);
  EXPECT_EQ(engine_.PairingGrants(ctx_).error().text(), kAccountNotConnected);
  EXPECT_TRUE(server_.Requests().empty());
}

TEST_F(PairingApproveTest, GrantsAreListedAsAnsweredAndWithdrawnById) {
  server_.Answer("GET", "/pairing/list", Reply(200, R"({"requests":[{"id":"pair_1","extra":true}]})"));
  server_.Answer("POST", "/pairing/cancel", Reply(200, "{}"));
  // The list answer is handed back as the service sent it, unknown member included.
  EXPECT_EQ(json::Marshal(engine_.PairingGrants(ctx_).value()).value(), R"({"requests":[{"extra":true,"id":"pair_1"}]})");
  ASSERT_TRUE(engine_.CancelGrant(ctx_, "pair_1"));
  // The cancel body carries only the id.
  EXPECT_EQ(server_.Requests().back().body, R"({"id":"pair_1"})");
}

}  // namespace
}  // namespace qb::sync
