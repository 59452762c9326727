/*
 * Tests how the Service handles agent connections, using a fixture that supplies a fake backend, a
 * settable clock now_ starting at kStart, and helpers such as Connect, CallAs and OnlyPendingId.
 * The tests cover filing and limiting pending connections, and checking credentials and agent
 * names. They also cover approval with and without write consent, refusal and revocation, renewal
 * after expiry, changes of identity binding, pruning of receipts and load failures. Most tests
 * check both the exact error text and that the backend ran or saved nothing when it should not.
 */
#include <gtest/gtest.h>

#include "agent/digest.h"
#include "agent/limits.h"
#include "agent/testing/service_fixture.h"
#include "base/json/writer.h"

namespace qb::agent {
namespace {

using testing::ErrorOf;
// The exact text an agent receives while its credential awaits the user's approval; the tests
// compare whole error texts.
constexpr char kAuthorizationRequired[] = "authorization_required: approve in Vantrel Settings > Agent";

class ConnectionTest : public testing::ServiceFixture {};

TEST_F(ConnectionTest, FirstCallFilesOnePendingConnectionAndExecutesNothing) {
  const std::string credential = Credential(1);
  // Three calls a minute apart with one credential leave a single pending entry. Its expiry still
  // counts from kStart, so repeated calls do not extend it.
  for (int attempt = 0; attempt < 3; ++attempt) {
    EXPECT_EQ(ErrorOf(CallAs(credential, "search_clips")), kAuthorizationRequired);
    now_ += kMinuteMillis;
  }
  auto view = service_.View();
  ASSERT_TRUE(view.has_value());
  ASSERT_EQ(view->pending.size(), 1u);
  EXPECT_EQ(view->pending[0].name, "test agent");
  EXPECT_EQ(view->pending[0].expires, kStart + kPendingLifetimeMillis);
  EXPECT_TRUE(backend_.calls().empty());
}

TEST_F(ConnectionTest, MalformedCredentialOrNameIsRefusedWithoutFilingAnything) {
  struct Case {
    const char* why;
    std::string credential;
    std::string name;
  };
  const std::string good = Credential(1);
  // The refusals bound the credential at exactly 64 characters and reject upper-case and non-hex
  // characters. They bound the name at 1 to 80 bytes and reject line feed, carriage return and
  // NUL.
  const Case cases[] = {
      {"63 characters", good.substr(1), "agent"},
      {"65 characters", good + "a", "agent"},
      {"upper case", std::string(64, 'A'), "agent"},
      {"not hex", std::string(64, 'g'), "agent"},
      {"empty name", good, ""},
      {"81-byte name", good, std::string(81, 'n')},
      {"line feed", good, "a\nb"},
      {"carriage return", good, "a\rb"},
      {"NUL", good, std::string("a\0b", 3)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ErrorOf(service_.Call(ctx_, c.credential, c.name, "connect", json::Object{})),
              "invalid_connection")
        << c.why;
  }
  EXPECT_TRUE(service_.View()->pending.empty());
  // An 80-byte name passes the check and files a request, which confirms the length bound is
  // inclusive.
  EXPECT_EQ(ErrorOf(service_.Call(ctx_, good, std::string(80, 'n'), "connect", json::Object{})),
            kAuthorizationRequired);
}

TEST_F(ConnectionTest, ReadOnlyApprovalAllowsReadsButNoWrites) {
  const std::string credential = Credential(1);
  const std::string id = Connect(credential, /*write=*/false);

  auto connect = CallAs(credential, "connect");
  ASSERT_TRUE(connect.has_value()) << connect.error().text();
  // The connect tool reports the grant: expiry kStart plus kGrantLifetimeMillis, read true, and
  // write as approved.
  EXPECT_EQ(json::Marshal(*connect).value(),
            R"({"authorized":true,"expires":)" + std::to_string(kStart + kGrantLifetimeMillis) +
                R"(,"read":true,"write":false})");
  EXPECT_TRUE(CallAs(credential, "search_clips").has_value());
  EXPECT_EQ(ErrorOf(CallAs(credential, "create_clip", WriteArgs("r1"))), "write_permission_denied");
  EXPECT_EQ(backend_.Executions("search_clips"), 1u);
  EXPECT_EQ(backend_.Executions("create_clip"), 0u);

  auto view = service_.View();
  ASSERT_EQ(view->grants.size(), 1u);
  EXPECT_EQ(view->grants[0].id, id);
  // The read call stamps last_used with the clock at that moment.
  EXPECT_EQ(view->grants[0].last_used, kStart);
  EXPECT_TRUE(view->pending.empty());
}

// The credential text must not appear in the saved state, only its digest, and the host's view
// must contain neither a hash nor a binding key.
TEST_F(ConnectionTest, CredentialIsStoredOnlyAsItsDigestAndNeverShown) {
  const std::string credential = Credential(7);
  Connect(credential, true);
  const std::string saved = backend_.saved_json();
  EXPECT_EQ(saved.find(credential), std::string::npos);
  EXPECT_NE(saved.find(digest(json::Value(credential)).value()), std::string::npos);
  const std::string shown = json::Marshal(ToJson(*service_.View())).value();
  EXPECT_EQ(shown.find("hash"), std::string::npos);
  EXPECT_EQ(shown.find("binding"), std::string::npos);
}

TEST_F(ConnectionTest, RefusedConnectionStaysRefusedForThirtyDays) {
  const std::string credential = Credential(1);
  ASSERT_FALSE(CallAs(credential, "connect").has_value());
  ASSERT_TRUE(service_.Revoke(OnlyPendingId()).has_value());

  // A refused request becomes a revoked grant. One millisecond before kGrantLifetimeMillis passes,
  // the credential is still refused and nothing is filed.
  now_ += kGrantLifetimeMillis - 1;
  EXPECT_EQ(ErrorOf(CallAs(credential, "connect")), "connection_expired_or_revoked");
  EXPECT_TRUE(service_.View()->pending.empty());
  now_ += 1;
  // At exactly the grant lifetime the revoked grant has lapsed, so the same credential files a new
  // request.
  EXPECT_EQ(ErrorOf(CallAs(credential, "connect")), kAuthorizationRequired);
}

TEST_F(ConnectionTest, RevokedGrantRefusesItsCredential) {
  const std::string credential = Credential(1);
  const std::string id = Connect(credential, true);
  ASSERT_TRUE(service_.Revoke(id).has_value());
  // After revocation the call fails before reaching the backend.
  EXPECT_EQ(ErrorOf(CallAs(credential, "search_clips")), "connection_expired_or_revoked");
  EXPECT_TRUE(backend_.calls().empty());
  EXPECT_TRUE(service_.View()->grants.at(0).revoked);
  // Revoking an id nobody knows still succeeds.
  EXPECT_TRUE(service_.Revoke("no-such-id").has_value());
}

TEST_F(ConnectionTest, ExpiredGrantIsRenewedUnderItsOwnId) {
  const std::string credential = Credential(1);
  const std::string id = Connect(credential, true);
  // At exactly kGrantLifetimeMillis the grant has lapsed. The request it files reuses the grant's
  // id, and a read-only approval replaces the earlier write consent.
  now_ += kGrantLifetimeMillis;
  EXPECT_EQ(ErrorOf(CallAs(credential, "search_clips")), kAuthorizationRequired);
  EXPECT_EQ(OnlyPendingId(), id);
  ASSERT_TRUE(service_.Approve(ctx_, id, false).has_value());

  auto view = service_.View();
  ASSERT_EQ(view->grants.size(), 1u);
  EXPECT_FALSE(view->grants[0].write);
  // Renewal leaves one grant, with expiry reset to the approval time plus the lifetime.
  EXPECT_EQ(view->grants[0].expires, now_ + kGrantLifetimeMillis);
  EXPECT_TRUE(CallAs(credential, "search_clips").has_value());
}

TEST_F(ConnectionTest, ApproveRefusesLapsedUnknownOrForeignRequests) {
  EXPECT_EQ(ErrorOf(service_.Approve(ctx_, "unknown", true)), "authorization_expired");

  ASSERT_FALSE(CallAs(Credential(1), "connect").has_value());
  const std::string lapsed = OnlyPendingId();
  // A pending request lapses at exactly kPendingLifetimeMillis after filing.
  now_ += kPendingLifetimeMillis;
  EXPECT_EQ(ErrorOf(service_.Approve(ctx_, lapsed, true)), "authorization_expired");

  ASSERT_FALSE(CallAs(Credential(2), "connect").has_value());
  const std::string id = OnlyPendingId();
  // A binding change between filing and approval gives identity_changed. No step of this test
  // saves anything.
  backend_.SetIdentity("binding-2");
  EXPECT_EQ(ErrorOf(service_.Approve(ctx_, id, true)), "identity_changed");
  EXPECT_EQ(backend_.saves(), 0);
}

TEST_F(ConnectionTest, ChangedBindingMakesEverythingOfTheOldOneUnusable) {
  const std::string credential = Credential(1);
  Connect(credential, true);
  ASSERT_FALSE(CallAs(Credential(2), "connect").has_value());

  // Under the new binding the old grant and pending entry vanish from the view. The old credential
  // files a new request instead of being refused as revoked.
  backend_.SetIdentity("binding-2");
  auto view = service_.View();
  EXPECT_TRUE(view->grants.empty());
  EXPECT_TRUE(view->pending.empty());
  EXPECT_EQ(ErrorOf(CallAs(credential, "search_clips")), kAuthorizationRequired);
  EXPECT_TRUE(backend_.calls().empty());

  // With no identity at all, both calls and views fail.
  backend_.SetIdentity(std::nullopt);
  EXPECT_EQ(ErrorOf(CallAs(credential, "search_clips")), "sign_in_and_sync_required");
  EXPECT_EQ(ErrorOf(service_.View()), "sign_in_and_sync_required");
}

TEST_F(ConnectionTest, SixtyFourActiveConnectionsPerBinding) {
  // Fills every place for active grants, so approving one more pending request fails until a
  // revocation lowers the count.
  for (int i = 0; i < static_cast<int>(kMaxActiveGrants); ++i) Connect(Credential(i), false);
  ASSERT_FALSE(CallAs(Credential(100), "connect").has_value());
  const std::string extra = OnlyPendingId();
  EXPECT_EQ(ErrorOf(service_.Approve(ctx_, extra, false)), "connection_limit_reached");

  // Revoking one of the 64 frees a place.
  const std::string first = service_.View()->grants.at(0).id;
  ASSERT_TRUE(service_.Revoke(first).has_value());
  EXPECT_TRUE(service_.Approve(ctx_, extra, false).has_value());
}

TEST_F(ConnectionTest, ThirtyTwoPendingConnectionsUntilOneExpires) {
  for (int i = 0; i < static_cast<int>(kMaxPending); ++i) {
    ASSERT_EQ(ErrorOf(CallAs(Credential(i), "connect")), kAuthorizationRequired);
    // Requests are filed one millisecond apart, so at kStart plus kPendingLifetimeMillis only the
    // first has expired. That frees exactly one place: the next new credential fills it, and a
    // further one is refused.
    now_ += 1;
  }
  EXPECT_EQ(ErrorOf(CallAs(Credential(100), "connect")), "too_many_pending_connections");
  now_ = kStart + kPendingLifetimeMillis;  // the first one has just expired
  EXPECT_EQ(ErrorOf(CallAs(Credential(100), "connect")), kAuthorizationRequired);
  EXPECT_EQ(ErrorOf(CallAs(Credential(101), "connect")), "too_many_pending_connections");
}

TEST_F(ConnectionTest, ReceiptsOfInactiveGrantsAreDropped) {
  const std::string kept = Connect(Credential(1), true);
  const std::string revoked = Connect(Credential(2), true);
  ASSERT_TRUE(CallAs(Credential(1), "create_clip", WriteArgs("a")).has_value());
  ASSERT_TRUE(CallAs(Credential(2), "create_clip", WriteArgs("a")).has_value());
  State st = backend_.SavedState();
  // Three receipts now exist: kept + ":a", revoked + ":a", and one with no colon.
  st.receipts["no-colon"] = Receipt{};
  backend_.Store(st);

  // Without a binding nothing is known to be inactive, so nothing goes.
  backend_.SetIdentity(std::nullopt);
  // With no identity, state() cannot tell which grants are active, so all three receipts survive
  // the save.
  ASSERT_TRUE(service_.Revoke(revoked).has_value());
  EXPECT_EQ(backend_.SavedState().receipts.size(), 3u);

  backend_.SetIdentity("binding-1");
  // With the binding known, the revoked grant's receipt and the colonless key are dropped, leaving
  // only kept + ":a".
  ASSERT_TRUE(service_.Revoke(revoked).has_value());
  const auto receipts = backend_.SavedState().receipts;
  ASSERT_EQ(receipts.size(), 1u);
  EXPECT_EQ(receipts.begin()->first, kept + ":a");
}

TEST_F(ConnectionTest, LoadFailureEndsEveryOperation) {
  const std::string credential = Credential(1);
  Connect(credential, true);
  backend_.SetLoadFails(true);
  // A failed load shows as library_unavailable for calls, views and revocations, and no tool
  // reaches the backend.
  EXPECT_EQ(ErrorOf(CallAs(credential, "search_clips")), "library_unavailable");
  EXPECT_EQ(ErrorOf(service_.View()), "library_unavailable");
  EXPECT_EQ(ErrorOf(service_.Revoke("x")), "library_unavailable");
  EXPECT_TRUE(backend_.calls().empty());
}

}  // namespace
}  // namespace qb::agent
