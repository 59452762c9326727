// The new device's side of pairing against a scripted service: the request
// it registers, polling, renewal, withdrawal and the pending sign-in's
// export and restore.
#include <gtest/gtest.h>

#include <functional>

#include "base/clock.h"
#include "base/json/reader.h"
#include "base/json/writer.h"
#include "core/crypto/crypto.h"
#include "core/vault/testing/vault_fixture.h"
#include "sync/pair_box.h"
#include "sync/pairing_code.h"
#include "sync/pending_snapshot.h"
#include "sync/testing/device.h"
#include "sync/testing/scripted_server.h"

namespace qb::sync {
namespace {

using testing::Reply;
using testing::ScriptedServer;

// Serves both as the sign-in passphrase and as the passphrase that CompletePairing installs with.
constexpr char kPass[] = "new device passphrase";
constexpr char kCode[] = "ABCDEFGHJKMN";
// One hour in milliseconds, the clock unit used by the expiry fields.
constexpr int64_t kHour = 3600000;

// Empty for a missing or non-string value, so an absent field and an empty one compare the same.
std::string Text(const json::Value* v) { return v != nullptr && v->is_string() ? v->as_string() : std::string(); }

// A value as the host reads it (ordered records become plain objects).
json::Value Reread(const json::Value& v) { return json::Parse(json::Marshal(v).value()).value(); }

// The request record of a "pairing" result.
PairRequest PairingOf(const json::Object& result) { return PairRequest::FromJson(Reread(result.at("pairing"))).value(); }

// Each test gets a fresh scripted service and device. The service answers each method and path
// with the reply last registered for it.
class PairingRequestTest : public ::testing::Test {
 protected:
  // Signs the device in as far as "vaultPasswordRequired"; the login ends
  // `login_left` ms from now.
  void SignIn(int64_t login_left = kHour) {
    // The login's expiry is relative to now; a negative login_left gives a login that has already
    // expired.
    server_.Answer("POST", "/auth/verify",
                   Reply(200, R"({"token":"login-token","accountId":"acc","challenge":"ch","proofVersion":1,"expires":)" +
                                  std::to_string(NowMillis() + login_left) + "}"));
    // This vault answer gives the sign-in its cloud vault, which start requires and MaterialFits
    // compares against.
    server_.Answer("GET", "/vault",
                   Reply(200, R"({"vault":{"id":"vault-1","root_key":"cm9vdA==","envelope":"{}","epoch":1,"version":1}})"));
    auto r = device_.engine->AutoConnect(ctx_, server_.endpoint(), "ann@example.org", "123456", kPass);
    ASSERT_TRUE(r.has_value()) << r.error().text();
    // The sign-in stops before pairing begins, with no request or key.
    ASSERT_EQ(Text(&r->at("state")), "vaultPasswordRequired");
  }
  // The service's answer to "/pairing/start", changed by `edit`.
  void AnswerStart(int64_t request_left = 600000, const std::function<void(json::Value&)>& edit = {}) {
    // The answer's publicKey is empty, so the request's key can only come from the device.
    json::Value answer = json::Parse(R"({"deviceInfo":{"name":"Service Name","model":"","platform":"mac",)"
                                     R"("osVersion":""},"created":5,"id":"pair_1","kind":"native",)"
                                     R"("status":"pending","accountId":"acc","vaultId":"vault-1","publicKey":""})")
                             .value();
    answer.Set("code", kCode);
    answer.Set("expires", NowMillis() + request_left);
    if (edit) edit(answer);
    server_.Answer("POST", "/pairing/start", Reply(200, json::Marshal(answer).value()));
    // Each call also lets withdrawal succeed, so a renew in between can cancel the current
    // request.
    server_.Answer("POST", "/pairing/cancel", Reply(200, "{}"));
  }
  void AnswerResult(const std::string& status, const std::string& payload = "") {
    json::Value answer = json::Parse(R"({"id":"pair_1","status":""})").value();
    answer.Set("status", status);
    // The payload is set only when given, so a pending answer carries none.
    if (!payload.empty()) answer.Set("payload", payload);
    server_.Answer("GET", "/pairing/result", Reply(200, json::Marshal(answer).value()));
  }
  std::vector<testing::RecordedRequest> Sent(const std::string& path) {
    std::vector<testing::RecordedRequest> out;
    for (auto& r : server_.Requests()) {
      // Prefix match, so "/pairing/result" also finds "/pairing/result?id=pair_1".
      if (r.target.rfind(path, 0) == 0) out.push_back(r);
    }
    return out;
  }
  // The id of the engine's pending request, or empty when nothing is pending.
  std::string PendingId(const Engine& engine) { return Text(Reread(engine.PendingPairing()).Find("id")); }

  ScriptedServer server_;
  testing::Device device_;
  Context ctx_ = Context::Background();
};

TEST_F(PairingRequestTest, RenewRegistersAKeyAndShowsItsFingerprint) {
  ASSERT_NO_FATAL_FAILURE(SignIn());
  // Before pairing starts the sign-in shows an empty request.
  const json::Value before = Reread(device_.engine->PendingPairing());
  // Before any start the id is empty, and the QR text has only its separators.
  EXPECT_EQ(Text(before.Find("id")), "");
  EXPECT_EQ(Text(before.Find("qrCode")), "dosvik-pair-v1::");
  EXPECT_EQ(Text(before.Find("email")), "ann@example.org");

  AnswerStart();
  // Set before the start, so the descriptor sent is this one, while the service's named descriptor
  // is what the request keeps.
  device_.engine->SetDeviceInfo({"My Mac", "Mac14,2", "mac", "14.1"});
  const json::Object renewed = device_.engine->RenewPairing(ctx_).value();
  EXPECT_EQ(Text(&renewed.at("state")), "pairing");
  const PairRequest request = PairingOf(renewed);
  EXPECT_EQ(request.code, kCode);
  EXPECT_EQ(request.device_info->name, "Service Name");
  // The service's creation time is kept because it is not 0.
  EXPECT_EQ(request.created, 5);
  EXPECT_EQ(request.fingerprint, fingerprint(request.public_key));
  EXPECT_EQ(request.qr_code, pairingQR(kCode, request.fingerprint));

  const auto starts = Sent("/pairing/start");
  ASSERT_EQ(starts.size(), 1u);
  // The start is authorised with the login token alone, without a proof header.
  EXPECT_EQ(starts[0].Header("authorization"), "Bearer login-token");
  EXPECT_FALSE(starts[0].Has("x-dosvik-proof"));
  const json::Value body = json::Parse(starts[0].body).value();
  EXPECT_EQ(Text(body.Find("publicKey")), request.public_key);
  EXPECT_EQ(Text(body.Find("kind")), "native");
  // The body's descriptor is the engine's own, as the host would read it back.
  EXPECT_EQ(*body.Find("deviceInfo"), Reread(device_.engine->deviceInfo().ToJson()));

  const json::Value shown = Reread(device_.engine->PendingPairing());
  EXPECT_EQ(Text(shown.Find("id")), "pair_1");
  EXPECT_EQ(Text(shown.Find("qrCode")), request.qr_code);

  // Renewing withdraws the request first; when that fails the request stays.
  server_.Answer("POST", "/pairing/cancel", Reply(500, R"({"error":"unavailable"})"));
  // The cancel reply now fails, so the renew stops before clearing anything, and no new start is
  // sent.
  EXPECT_FALSE(device_.engine->RenewPairing(ctx_).has_value());
  EXPECT_EQ(PendingId(*device_.engine), "pair_1");
  EXPECT_EQ(Sent("/pairing/start").size(), 1u);
  server_.Answer("POST", "/pairing/cancel", Reply(200, "{}"));
  // With withdrawal working again, the renew cancels pair_1 and sends a second start.
  ASSERT_TRUE(device_.engine->RenewPairing(ctx_).has_value());
  EXPECT_EQ(Sent("/pairing/cancel").back().body, R"({"id":"pair_1"})");
  EXPECT_EQ(Sent("/pairing/start").size(), 2u);
}

TEST_F(PairingRequestTest, AStartRefusedWith400IsRepeatedWithoutTheDescriptor) {
  ASSERT_NO_FATAL_FAILURE(SignIn());
  // Every start gets 400, so the retry without the descriptor fails too and the renew fails.
  server_.Answer("POST", "/pairing/start", Reply(400, R"({"error":"bad_request"})"));
  EXPECT_FALSE(device_.engine->RenewPairing(ctx_).has_value());
  const auto starts = Sent("/pairing/start");
  ASSERT_EQ(starts.size(), 2u);
  EXPECT_NE(json::Parse(starts[0].body).value().Find("deviceInfo"), nullptr);
  const json::Value second = json::Parse(starts[1].body).value();
  EXPECT_EQ(second.Find("deviceInfo"), nullptr);
  // Without the descriptor the body holds just its two other members, publicKey and kind.
  EXPECT_EQ(second.as_object().size(), 2u);

  // An answer without a descriptor or creation time gets this device's own.
  AnswerStart(600000, [](json::Value& a) {
    // A null descriptor and a creation time of 0 both trigger the local fallbacks in start.
    a.Set("deviceInfo", nullptr);
    a.Set("created", 0);
  });
  // The clock is read before the renew, so a creation time taken from the local clock is at least
  // this value.
  const int64_t before = NowMillis();
  const json::Object renewed = device_.engine->RenewPairing(ctx_).value();
  const PairRequest request = PairingOf(renewed);
  EXPECT_EQ(request.device_info, device_.engine->deviceInfo());
  EXPECT_GE(request.created, before);
}

TEST_F(PairingRequestTest, RenewNeedsALiveSignIn) {
  // No sign-in at all.
  EXPECT_EQ(device_.engine->RenewPairing(ctx_).error().text(), kSignInBeforePairing);
  // Signed in with a login that has already expired.
  ASSERT_NO_FATAL_FAILURE(SignIn(-1));
  EXPECT_EQ(device_.engine->RenewPairing(ctx_).error().text(), kLoginExpired);
  // The expired login was dropped by the renew.
  EXPECT_TRUE(device_.engine->PendingPairing().is_null());
}

TEST_F(PairingRequestTest, CompleteWaitsWhileTheServiceReportsPending) {
  // Before any sign-in there is nothing pending.
  EXPECT_EQ(device_.engine->CompletePairing(ctx_, kPass).error().text(), kPairingCodeFirst);
  ASSERT_NO_FATAL_FAILURE(SignIn());
  // Signed in, but no key yet.
  EXPECT_EQ(device_.engine->CompletePairing(ctx_, kPass).error().text(), kPairingCodeFirst);
  // Once a request exists, the poll goes to the service.
  AnswerStart();
  const json::Object renewed = device_.engine->RenewPairing(ctx_).value();
  AnswerResult("pending");
  const json::Object polled = device_.engine->CompletePairing(ctx_, kPass).value();
  // A pending answer returns exactly the stored pairing state.
  EXPECT_EQ(polled, renewed);
  const auto results = Sent("/pairing/result");
  ASSERT_EQ(results.size(), 1u);
  // The request id travels as a query parameter, again without a proof header.
  EXPECT_EQ(results[0].target, "/pairing/result?id=pair_1");
  EXPECT_FALSE(results[0].Has("x-dosvik-proof"));

  // Not remembered: a withdrawn request is reported as it is stored.
  AnswerResult("expired");
  // Not remembered, so an expired status falls through to the stored state, and no new start
  // follows.
  EXPECT_EQ(device_.engine->CompletePairing(ctx_, kPass).value(), renewed);
  EXPECT_EQ(Sent("/pairing/start").size(), 1u);
}

TEST_F(PairingRequestTest, ARequestExpiredHereEndsOnlyANotRememberedSignIn) {
  ASSERT_NO_FATAL_FAILURE(SignIn());
  // The request expires one millisecond before it is registered, so it has expired by the next
  // call.
  AnswerStart(-1);
  ASSERT_TRUE(device_.engine->RenewPairing(ctx_).has_value());
  // The local expiry check fails the call before any poll.
  EXPECT_EQ(device_.engine->CompletePairing(ctx_, kPass).error().text(), kPairingCodeExpired);
  EXPECT_TRUE(Sent("/pairing/result").empty());
  // The expired request is still stored.
  EXPECT_EQ(PendingId(*device_.engine), "pair_1");

  // Remembered (exported), it registers a new request by itself.
  ASSERT_TRUE(device_.engine->ExportPendingSession(std::string(PendingSessionKey::Random().value().ExportBase64())).has_value());
  // The next start answers with a new id, so the replacement can be told apart.
  AnswerStart(600000, [](json::Value& a) { a.Set("id", "pair_2"); });
  // The export made the sign-in remembered, so the same expired request now registers a new one.
  const json::Object renewed = device_.engine->CompletePairing(ctx_, kPass).value();
  EXPECT_EQ(PairingOf(renewed).id, "pair_2");
}

TEST_F(PairingRequestTest, ARememberedSignInReplacesAWithdrawnRequest) {
  // Each withdrawn status is tried in turn, each with its own sign-in and request.
  for (const char* status : {"cancelled", "canceled", "expired"}) {
    SCOPED_TRACE(status);
    ASSERT_NO_FATAL_FAILURE(SignIn());
    AnswerStart();
    const std::string first_key = PairingOf(device_.engine->RenewPairing(ctx_).value()).public_key;
    ASSERT_TRUE(device_.engine->ExportPendingSession(std::string(PendingSessionKey::Random().value().ExportBase64())).has_value());
    AnswerResult(status);
    const json::Object renewed = device_.engine->CompletePairing(ctx_, kPass).value();
    // A different public key shows that a new request with a fresh key was registered.
    EXPECT_NE(PairingOf(renewed).public_key, first_key);
  }
}

TEST_F(PairingRequestTest, AnUnauthorisedPollDropsOnlyARememberedSignIn) {
  ASSERT_NO_FATAL_FAILURE(SignIn());
  AnswerStart();
  ASSERT_TRUE(device_.engine->RenewPairing(ctx_).has_value());
  // The poll is refused with 401 and login_required, which EndsSignIn accepts.
  server_.Answer("GET", "/pairing/result", Reply(401, R"({"error":"login_required"})"));
  EXPECT_FALSE(device_.engine->CompletePairing(ctx_, kPass).has_value());
  // Not remembered: the error returns, but the sign-in and its request stay.
  EXPECT_EQ(PendingId(*device_.engine), "pair_1");
  ASSERT_TRUE(device_.engine->ExportPendingSession(std::string(PendingSessionKey::Random().value().ExportBase64())).has_value());
  EXPECT_FALSE(device_.engine->CompletePairing(ctx_, kPass).has_value());
  // Remembered after the export, the same error drops the sign-in.
  EXPECT_TRUE(device_.engine->PendingPairing().is_null());
}

TEST_F(PairingRequestTest, MaterialOfAnotherVaultIsRefusedAndInstallsNothing) {
  ASSERT_NO_FATAL_FAILURE(SignIn());
  AnswerStart();
  const std::string public_key = PairingOf(device_.engine->RenewPairing(ctx_).value()).public_key;
  core::testing::TempDir other_dir;
  // A second vault in its own directory supplies access material for another vault.
  core::testing::CreatedVault other = core::testing::CreateVault(other_dir.path());
  const core::Access access = other.vault->Access(core::testing::kPassphrase).value();
  // Sealed correctly for this request's key and id, so the box opens, but the material fails
  // MaterialFits.
  AnswerResult("approved", sealPair(public_key, "pair_1", access.ToJson()).value());
  EXPECT_EQ(device_.engine->CompletePairing(ctx_, kPass).error().text(), kPairingMaterialMismatch);
  // The mismatch is caught before InstallAccess, so this device's vault is still not created.
  EXPECT_FALSE(device_.vault->Exists());
  EXPECT_EQ(PendingId(*device_.engine), "pair_1");

  // A box sealed for another request id does not open.
  AnswerResult("approved", sealPair(public_key, "pair_9", access.ToJson()).value());
  // A box sealed for another id fails to open with this request's id.
  EXPECT_FALSE(device_.engine->CompletePairing(ctx_, kPass).has_value());
  EXPECT_FALSE(device_.vault->Exists());
}

TEST_F(PairingRequestTest, CancelDropsTheSignInEvenWhenTheServiceRefuses) {
  // With nothing pending, cancel succeeds without calling the service.
  ASSERT_TRUE(device_.engine->CancelPairing(ctx_));
  ASSERT_NO_FATAL_FAILURE(SignIn());
  AnswerStart();
  ASSERT_TRUE(device_.engine->RenewPairing(ctx_).has_value());
  server_.Answer("POST", "/pairing/cancel", Reply(500, R"({"error":"unavailable"})"));
  // The cancel reports the service's failure, yet the sign-in is gone.
  EXPECT_FALSE(device_.engine->CancelPairing(ctx_));
  EXPECT_TRUE(device_.engine->PendingPairing().is_null());
  // The withdrawal was still sent, with the request id.
  EXPECT_EQ(Sent("/pairing/cancel").back().body, R"({"id":"pair_1"})");
}

TEST_F(PairingRequestTest, ExportedSignInIsRestoredOnceByAnotherEngine) {
  const std::string device_key = std::string(PendingSessionKey::Random().value().ExportBase64());
  // Nothing is pending yet, so the export is an empty text.
  EXPECT_EQ(device_.engine->ExportPendingSession(device_key).value(), "");
  ASSERT_NO_FATAL_FAILURE(SignIn());
  AnswerStart();
  ASSERT_TRUE(device_.engine->RenewPairing(ctx_).has_value());
  // A malformed device key fails the export; only a successful export marks the sign-in
  // remembered.
  EXPECT_FALSE(device_.engine->ExportPendingSession("short").has_value());
  const std::string text = device_.engine->ExportPendingSession(device_key).value();
  ASSERT_FALSE(text.empty());

  // A second engine over the same vault stands in for a restarted core.
  Engine restarted(*device_.vault);
  // The wrong device key fails, and nothing is restored.
  EXPECT_FALSE(restarted.RestorePendingSession(text, std::string(PendingSessionKey::Random().value().ExportBase64())));
  EXPECT_TRUE(restarted.PendingPairing().is_null());
  // An empty text succeeds and restores nothing.
  ASSERT_TRUE(restarted.RestorePendingSession("", device_key));
  EXPECT_TRUE(restarted.PendingPairing().is_null());
  ASSERT_TRUE(restarted.RestorePendingSession(text, device_key));
  // The restored engine shows the same pending request as the exporting engine.
  EXPECT_EQ(json::Marshal(restarted.PendingPairing()).value(), json::Marshal(device_.engine->PendingPairing()).value());

  // A second restore leaves the first in place; forgetting drops it.
  AnswerStart(600000, [](json::Value& a) { a.Set("id", "pair_2"); });
  // The first engine renews to pair_2 and exports again.
  ASSERT_TRUE(device_.engine->RenewPairing(ctx_).has_value());
  const std::string other = device_.engine->ExportPendingSession(device_key).value();
  // The restore succeeds, but the sign-in already restored is kept.
  ASSERT_TRUE(restarted.RestorePendingSession(other, device_key));
  EXPECT_EQ(PendingId(restarted), "pair_1");
  // Forgetting drops the pending sign-in, so the first text can be restored again.
  restarted.ForgetPendingSession();
  EXPECT_TRUE(restarted.PendingPairing().is_null());

  // The restored sign-in polls its request.
  ASSERT_TRUE(restarted.RestorePendingSession(text, device_key));
  AnswerResult("pending");
  // The restored sign-in still has its key, so it polls and stays in the pairing state.
  EXPECT_EQ(Text(&restarted.CompletePairing(ctx_, kPass).value().at("state")), "pairing");
}

TEST_F(PairingRequestTest, ASignInRestoredBeforePairingContinuesTheConnection) {
  ASSERT_NO_FATAL_FAILURE(SignIn());
  const std::string device_key = std::string(PendingSessionKey::Random().value().ExportBase64());
  // Exported before any request, so the snapshot has no key.
  const std::string text = device_.engine->ExportPendingSession(device_key).value();
  Engine restarted(*device_.vault);
  ASSERT_TRUE(restarted.RestorePendingSession(text, device_key));
  const size_t vault_reads = Sent("/vault").size();
  // A remembered sign-in without a key continues the connection, which reads the vault again.
  EXPECT_EQ(Text(&restarted.CompletePairing(ctx_, kPass).value().at("state")), "vaultPasswordRequired");
  EXPECT_EQ(Sent("/vault").size(), vault_reads + 1);
}

TEST_F(PairingRequestTest, AnExpiredExportIsIgnored) {
  // The login has already expired, yet the export itself succeeds.
  ASSERT_NO_FATAL_FAILURE(SignIn(-1));
  const std::string device_key = std::string(PendingSessionKey::Random().value().ExportBase64());
  const std::string text = device_.engine->ExportPendingSession(device_key).value();
  Engine restarted(*device_.vault);
  // The restore reports success but skips the stale sign-in, so nothing is pending.
  ASSERT_TRUE(restarted.RestorePendingSession(text, device_key));
  EXPECT_TRUE(restarted.PendingPairing().is_null());
}

}  // namespace
}  // namespace qb::sync
