/*
 * Checks SessionAuthorized and CloudReady against a fixed clock and small settings objects.
 */
#include "sync/session.h"

#include <gtest/gtest.h>

#include "base/clock.h"
#include "base/json/reader.h"

namespace qb::sync {
namespace {

json::Object Config(const char* text) { return json::Parse(text).value().as_object(); }

TEST(SessionTest, AuthorizedNeedsATokenThatHasNotExpired) {
  // The clock is pinned at 1000 ms so each expiry is judged exactly at the boundary, and it is
  // reset at the end.
  SetClockForTesting([] { return int64_t{1000}; });
  // A non-string token counts as no token. A string "1" or a fractional expiry reads as no known
  // expiry, so those sessions stay authorised.
  const std::pair<const char*, bool> cases[] = {
      {R"({})", false},
      {R"({"token":""})", false},
      {R"({"token":5})", false},
      {R"({"token":"t"})", true},
      {R"({"token":"t","sessionExpires":0})", true},
      {R"({"token":"t","sessionExpires":1001})", true},
      {R"({"token":"t","sessionExpires":1000})", false},
      {R"({"token":"t","sessionExpires":"1"})", true},
      {R"({"token":"t","sessionExpires":999.5})", true},  // not an integer text: no known expiry
  };
  for (auto [text, want] : cases) EXPECT_EQ(SessionAuthorized(Config(text)), want) << text;
  SetClockForTesting(nullptr);
}

TEST(SessionTest, CloudReadyNeedsAccountEndpointAndAFirstSync) {
  const char* ready = R"({"token":"t","accountId":"a","endpoint":"https://x","cloudSyncedAt":5})";
  EXPECT_TRUE(CloudReady(Config(ready)));
  // Each case drops one condition in turn: a null first sync, an empty account, no endpoint, then
  // no token.
  for (const char* text : {R"({"token":"t","accountId":"a","endpoint":"https://x","cloudSyncedAt":null})",
                           R"({"token":"t","accountId":"","endpoint":"https://x","cloudSyncedAt":5})",
                           R"({"token":"t","accountId":"a","cloudSyncedAt":5})",
                           R"({"accountId":"a","endpoint":"https://x","cloudSyncedAt":5})"}) {
    EXPECT_FALSE(CloudReady(Config(text))) << text;
  }
}

}  // namespace
}  // namespace qb::sync
