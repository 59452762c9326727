/*
 * Tests that SyncSettings reads each session field by its settings key. It also checks that absent
 * members, null members or a null settings object read as empty, and that a wrongly typed field
 * gives an error naming it.
 */
#include "sync/settings.h"

#include <gtest/gtest.h>

#include "base/json/reader.h"

namespace qb::sync {
namespace {

json::Value Config(const char* text) { return json::Parse(text).value(); }

TEST(SyncSettingsTest, ReadsTheSessionTyped) {
  // The extra "theme" member shows that settings outside the session are ignored.
  const SyncSettings s = SyncSettings::FromConfig(Config(R"({
      "endpoint":"https://x","email":"a@b","accountId":"acct","token":"tok","sessionExpires":5,
      "sessionChecked":6,"proofVersion":1,"deviceInfoHash":"h","theme":"dark"})")).value();
  EXPECT_EQ(s.endpoint, "https://x");
  EXPECT_EQ(s.email, "a@b");
  EXPECT_EQ(s.account_id, "acct");
  EXPECT_EQ(s.token, "tok");
  EXPECT_TRUE(s.signed_in());
  EXPECT_EQ(s.session_expires, 5);
  EXPECT_EQ(s.session_checked, 6);
  EXPECT_EQ(s.proof_version, 1);
  EXPECT_EQ(s.device_info_hash, "h");
}

TEST(SyncSettingsTest, AbsentOrNullReadsEmpty) {
  // A settings value that is null as a whole is accepted like an empty object.
  for (const char* text : {"{}", "null", R"({"token":null,"sessionExpires":null,"accountId":null})"}) {
    const SyncSettings s = SyncSettings::FromConfig(Config(text)).value();
    EXPECT_FALSE(s.signed_in()) << text;
    EXPECT_EQ(s.session_expires, 0) << text;
    EXPECT_EQ(s.account_id, "") << text;
  }
}

// A wrong type is an error that names the setting, never an empty value:
// a token stored as a number must not read as "signed out".
TEST(SyncSettingsTest, AWrongTypeIsAnError) {
  // A string "1" or a fractional number is an error here, even though the loose session check
  // treats both as no expiry.
  const std::pair<const char*, const char*> cases[] = {
      {R"({"token":5})", "token"},
      {R"({"accountId":true})", "accountId"},
      {R"({"endpoint":["https://x"]})", "endpoint"},
      {R"({"sessionExpires":"1"})", "sessionExpires"},
      {R"({"sessionExpires":999.5})", "sessionExpires"},
      {R"({"proofVersion":{}})", "proofVersion"},
      {R"({"deviceInfoHash":1})", "deviceInfoHash"},
  };
  for (auto [text, key] : cases) {
    const auto s = SyncSettings::FromConfig(Config(text));
    ASSERT_FALSE(s) << text;
    EXPECT_NE(s.error().text().find(key), std::string::npos) << s.error().text();
  }
  // A settings value that is an array, not an object, also fails.
  EXPECT_FALSE(SyncSettings::FromConfig(Config("[]")));
}

}  // namespace
}  // namespace qb::sync
