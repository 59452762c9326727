/*
 * Tests the checks on settings the host may change, through "config" request lines on a signed-in
 * client, and the integer reading of setting values directly. Each changeable key is tried with
 * accepted and refused values in one table, and every refusal is compared as exact error text. The
 * messages for the endpoint and for capture rules are taken from their own validators, so these
 * cases follow whatever those validators report. A refused batch is also shown to change nothing
 * on disk or in the reported settings.
 */
#include "bridge/config.h"

#include <gtest/gtest.h>

#include "bridge/testing/ready_client_test_base.h"
#include "core/capture/capture_rules.h"
#include "sync/api.h"

namespace qb::bridge {
namespace {

using core::testing::ReadFile;

// The one refusal for every retentionDays value outside the accepted set, whether the cause is the
// wrong number, a fraction, an exponent or text.
constexpr char kRetention[] = "保留期限只能是 0、7、30 或 90 天";

// Numbers as a request line carries them: their exact text.
json::Value Num(std::string text) { return json::Value(json::Number{std::move(text)}); }

// The largest accepted value is INT64_MAX; one more overflows and fails. "7.0" and "7e0" fail even
// though both equal 7, because only the exact text counts. Text, a boolean and null fail with the
// same message.
TEST(StrconvIntTest, OnlyExactDecimalIntegers) {
  EXPECT_EQ(StrconvInt(Num("30")).value(), 30);
  EXPECT_EQ(StrconvInt(Num("-7")).value(), -7);
  EXPECT_EQ(StrconvInt(Num("9223372036854775807")).value(), INT64_MAX);
  for (const json::Value& bad : {Num("9223372036854775808"), Num("7.0"), Num("7e0"), json::Value("7"),
                                 json::Value(true), json::Value()}) {
    EXPECT_EQ(StrconvInt(bad).error().text(), "必须是整数");
  }
}

class ConfigTest : public testing::ReadyClientTest {
 protected:
  // The error text of a config request carrying `values`; the case table relies on it being ""
  // when the request is accepted.
  static std::string Refusal(json::Object values) {
    return ErrorOf({{"action", "config"}, {"values", std::move(values)}});
  }
};

TEST_F(ConfigTest, EachChangeableSettingIsChecked) {
  // A numeric endpoint is expected to fail exactly as the empty endpoint does, so the value read
  // from the request is empty for anything that is not text.
  const std::string endpoint_error = sync::API::NewAPI("").error().text();
  const json::Value bad_rules = "not a list of rules";
  const Status rules_checked = core::ValidateRuleConfig("captureRules", bad_rules);
  // Guards the case below: if the rule check accepted this value, its expected error would be ""
  // and the case would test nothing.
  ASSERT_FALSE(rules_checked.has_value());
  const std::string rules_error = rules_checked.error().text();
  struct Case {
    std::string key;
    json::Value value;
    std::string error;  // "" when accepted
  };
  // Boundaries: retentionDays takes 0 and 30 but not 31; email takes 254 characters but not 255;
  // excludedApps takes 16384 but not 16385. accountId and token are refused as keys the host may
  // not change.
  const Case cases[] = {
      {"retentionDays", Num("30"), ""},
      {"retentionDays", Num("0"), ""},
      {"retentionDays", Num("31"), kRetention},
      {"retentionDays", Num("7.5"), kRetention},
      {"retentionDays", Num("7e0"), kRetention},
      {"retentionDays", "30", kRetention},
      {"captureEnabled", true, ""},
      {"ocrEnabled", "yes", "开关设置必须为布尔值"},
      {"email", std::string(254, 'e'), ""},
      {"email", std::string(255, 'e'), "邮箱设置无效"},
      {"email", 5, "邮箱设置无效"},
      {"excludedApps", std::string(16384, 'x'), ""},
      {"excludedApps", std::string(16385, 'x'), "来源排除设置无效"},
      {"endpoint", 5, endpoint_error},
      {"endpoint", "ftp://cloud.test", sync::API::NewAPI("ftp://cloud.test").error().text()},
      {"captureRules", bad_rules, rules_error},
      {"accountId", "x", "不允许修改此设置：accountId"},
      {"token", "x", "不允许修改此设置：token"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(Refusal({{c.key, c.value}}), c.error);
  }
  // A missing "values" and an explicit null give the same refusal; an empty object is accepted, as
  // the next test shows.
  EXPECT_EQ(ErrorOf({{"action", "config"}}), "缺少设置值");
  EXPECT_EQ(ErrorOf({{"action", "config"}, {"values", nullptr}}), "缺少设置值");
}

TEST_F(ConfigTest, AcceptedValuesShowInTheReport) {
  const json::Value report = Data({{"action", "config"}, {"values", json::Object{}}});
  EXPECT_TRUE(report.Find("unlocked")->as_bool());
  const json::Value changed =
      Data({{"action", "config"}, {"values", json::Object{{"excludedApps", ""}, {"retentionDays", Num("90")}}}});
  const json::Value& config = *changed.Find("config");
  EXPECT_EQ(config.Find("excludedApps")->as_string(), "");
  // The number keeps its exact text in the report, "90".
  EXPECT_EQ(config.Find("retentionDays")->as_number().text, "90");
  EXPECT_EQ(config.Find("token"), nullptr);
  EXPECT_TRUE(config.Find("connected")->as_bool());
}

// Each batch pairs a setting that would be accepted with one that is refused. The whole batch
// fails, the vault file stays byte for byte the same, and captureFiles is still reported false. So
// every key is checked before anything is written.
TEST_F(ConfigTest, ARefusedChangeLeavesTheVaultFileAsItWas) {
  const std::string before = ReadFile(VaultDir() + "/vault.json");
  EXPECT_EQ(Refusal({{"captureFiles", true}, {"retentionDays", Num("31")}}), kRetention);
  EXPECT_EQ(Refusal({{"directPaste", true}, {"sessionExpires", Num("1")}}), "不允许修改此设置：sessionExpires");
  EXPECT_EQ(ReadFile(VaultDir() + "/vault.json"), before);
  EXPECT_EQ(Data({{"action", "status"}}).Find("config")->Find("captureFiles")->as_bool(), false);
}

}  // namespace
}  // namespace qb::bridge
