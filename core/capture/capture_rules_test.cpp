#include "core/capture/capture_rules.h"

#include <gtest/gtest.h>

#include "base/json/reader.h"
#include "base/json/writer.h"
#include "core/capture/patterns.h"
#include "core/capture/uri.h"

namespace qb::core {
namespace {

json::Value J(std::string_view text) { return json::Parse(text).value(); }

json::Value Rule(std::string id, std::string action, std::string extra = "") {
  return J(R"({"id":")" + id + R"(","enabled":true,"action":")" + action + "\"" + extra + "}");
}

std::string Repeat(std::string_view s, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += s;
  return out;
}

// An enabled "exclude" rule, with one condition when `member` is given.
CaptureRule Excluding(std::string CaptureRule::*member = nullptr, std::string value = "") {
  CaptureRule rule;
  rule.id = "r";
  rule.enabled = true;
  rule.action = "exclude";
  if (member != nullptr) rule.*member = std::move(value);
  return rule;
}

std::string RulesError(const json::Value& rules) {
  auto decoded = decodeRules(&rules);
  return decoded ? "" : decoded.error().text();
}

TEST(DecodeRulesTest, AbsentAndNullMeanNoRules) {
  EXPECT_TRUE(decodeRules(nullptr)->empty());
  const json::Value null;
  EXPECT_TRUE(decodeRules(&null)->empty());
}

TEST(DecodeRulesTest, ListSizeLimits) {
  json::Array fifty;
  for (int i = 0; i < 50; ++i) fifty.push_back(Rule("r" + std::to_string(i), "confirm"));
  EXPECT_EQ(RulesError(json::Value(fifty)), "");
  fifty.push_back(Rule("r50", "confirm"));
  EXPECT_EQ(RulesError(json::Value(fifty)), "invalid capture rules");
  // Over 24,000 bytes of JSON even with few rules.
  EXPECT_EQ(RulesError(json::Value(json::Array{Rule("a", "confirm", R"(,"app":")" + Repeat("x", 24000) + "\"")})),
            "invalid capture rules");
}

TEST(DecodeRulesTest, EachFaultHasItsMessage) {
  const std::string cn80 = Repeat("组", 80);
  const struct {
    std::string rules;
    std::string error;
  } cases[] = {
      {R"({"id":"a"})", "invalid capture rules"},
      {R"([1])", "invalid capture rules"},
      {R"([{"id":"a","enabled":"yes","action":"confirm"}])", "invalid capture rules"},
      {R"([{"id":7,"action":"confirm"}])", "invalid capture rules"},
      // The list is read whole before rules are judged.
      {R"([{"id":"","action":"confirm"}, 5])", "invalid capture rules"},
      {R"([{"id":null,"action":"confirm"}])", "invalid capture rule"},
      {R"([null])", "invalid capture rule"},
      {R"([{"id":"a","action":"confirm"},{"id":"a","action":"exclude"}])", "invalid capture rule"},
      {R"([{"id":")" + Repeat("i", 81) + R"(","action":"confirm"}])", "invalid capture rule"},
      {R"([{"id":")" + Repeat("i", 80) + R"(","action":"confirm"}])", ""},
      {R"([{"id":"a","action":"confirm","app":")" + Repeat("a", 513) + "\"}]", "invalid capture rule"},
      {R"([{"id":"a","action":"confirm","device":")" + Repeat("d", 129) + "\"}]", "invalid capture rule"},
      {R"([{"id":"a","action":"confirm","domain":")" + Repeat("d", 254) + "\"}]", "invalid capture rule"},
      {R"([{"id":"a","action":"confirm","kind":"html"}])", "invalid rule content type"},
      {R"([{"id":"a","action":"confirm","kind":"svg"}])", ""},
      {R"([{"id":"a","action":""}])", "invalid rule action"},
      {R"([{"id":"a","action":"Group","group":"g"}])", "invalid rule action"},
      {R"([{"id":"a","action":"group","group":"   "}])", "invalid rule group"},
      {R"([{"id":"a","action":"group"}])", "invalid rule group"},
      {R"([{"id":"a","action":"group","group":")" + cn80 + "\"}]", ""},
      {R"([{"id":"a","action":"group","group":")" + cn80 + "组\"}]", "invalid rule group"},
      {R"([{"id":"a","action":"exclude","group":"   "}])", ""},
      // The first faulty rule is the one reported.
      {R"([{"id":"a","action":"x"},{"id":"b","action":"confirm","kind":"html"}])", "invalid rule action"},
  };
  for (const auto& c : cases) EXPECT_EQ(RulesError(J(c.rules)), c.error) << c.rules;
}

TEST(DecodeRulesTest, DomainMustBeABareHostName) {
  const struct {
    std::string domain;
    bool valid;
  } cases[] = {
      {"example.com", true},     {"Example.COM", true},      {"bücher.example", true}, {"a_b.example", true},
      {"example.com:443", false}, {"*.example.com", false},  {"user@example.com", false},
      {"example.com/path", false}, {"[::1]", false},         {"[abc]", false},         {"exa mple.com", false},
      {"ex%61mple.com", false},   {"example.com?q", false},   {"example.com#f", false}, {"exa\"mple", false},
  };
  for (const auto& c : cases) {
    json::Value rule = Rule("a", "exclude");
    rule.Set("domain", c.domain);
    const std::string error = RulesError(json::Value(json::Array{rule}));
    EXPECT_EQ(error, c.valid ? "" : "invalid rule domain") << c.domain;
  }
}

TEST(ValidateRuleConfigTest, CaptureRulesUseTheRuleCheck) {
  EXPECT_EQ(ValidateRuleConfig("captureRules", J(R"([{"id":"a","action":""}])")).error().text(), "invalid rule action");
  EXPECT_TRUE(ValidateRuleConfig("captureRules", json::Value()).has_value());
}

TEST(ValidateRuleConfigTest, GroupRetention) {
  json::Object many;
  for (int i = 0; i < 101; ++i) many.emplace("g" + std::to_string(i), json::Value(30));
  const struct {
    json::Value value;
    bool valid;
  } cases[] = {
      {J(R"({"work":365})"), true},       {J("null"), true},                {J("{}"), true},
      {J(R"({"work":0})"), false},        {J(R"({"work":36501})"), false},  {J(R"({"work":36500})"), true},
      {J(R"({"work":1.5})"), false},      {J(R"({"work":1e2})"), false},    {J(R"({"work":"7"})"), false},
      {J(R"({"   ":7})"), false},         {J("[]"), false},                 {json::Value(many), false},
      {J(R"({")" + Repeat("名", 81) + R"(":7})"), false},
  };
  for (const auto& c : cases) {
    const Status status = ValidateRuleConfig("groupRetention", c.value);
    EXPECT_EQ(status.has_value(), c.valid) << json::Marshal(c.value).value_or("?");
    if (!status) {
      EXPECT_EQ(status.error().text(), "invalid group retention");
    }
  }
}

TEST(CaptureRuleTest, MatchesEveryCondition) {
  const json::Value clip = J(R"({"type":"link","sourceApp":"Com.Example.ÄPP","sourceDevice":"dev-1",)"
                             R"("text":"see https://Docs.EXAMPLE.com/a and http://example.com:8080/x"})");
  EXPECT_TRUE(Excluding().matches(clip));
  CaptureRule disabled = Excluding();
  disabled.enabled = false;
  EXPECT_FALSE(disabled.matches(clip));
  const struct {
    std::string name;
    CaptureRule rule;
    bool matches;
  } cases[] = {
      {"app folded", Excluding(&CaptureRule::app, "com.example.äpp"), true},
      {"other app", Excluding(&CaptureRule::app, "com.example"), false},
      {"device", Excluding(&CaptureRule::device, "dev-1"), true},
      {"device case", Excluding(&CaptureRule::device, "DEV-1"), false},
      {"kind", Excluding(&CaptureRule::kind, "link"), true},
      {"other kind", Excluding(&CaptureRule::kind, "text"), false},
      {"subdomain", Excluding(&CaptureRule::domain, "example.COM"), true},
      {"exact host", Excluding(&CaptureRule::domain, "docs.example.com"), true},
      {"no dot before", Excluding(&CaptureRule::domain, "ample.com"), false},
  };
  for (const auto& c : cases) EXPECT_EQ(c.rule.matches(clip), c.matches) << c.name;

  const CaptureRule domain = Excluding(&CaptureRule::domain, "example.com");
  EXPECT_FALSE(domain.matches(J(R"({"text":"example.com without a scheme"})")));
  EXPECT_TRUE(domain.matches(J(R"({"text":"http://example.com:8080/x"})")));
  EXPECT_FALSE(domain.matches(J(R"({"text":"https://notexample.com/"})")));
  EXPECT_TRUE(domain.matches(J(R"({"text":"http://x:bad/ then http://example.com"})")));
  EXPECT_FALSE(domain.matches(J(R"({"text":"http://example.com:bad/"})")));
  EXPECT_FALSE(domain.matches(J(R"({"text":7})")));
}

TEST(PatternsTest, WebURLsStopAtTheirDelimiters) {
  const auto urls = FindWebURLs("a HTTPS://x.cn/路径，后 <http://y.org/a?b=1>'http://z' ftp://no");
  ASSERT_EQ(urls.size(), 3u);
  EXPECT_EQ(urls[0], "HTTPS://x.cn/路径");
  EXPECT_EQ(urls[1], "http://y.org/a?b=1");
  EXPECT_EQ(urls[2], "http://z");
}

TEST(PatternsTest, SensitiveContentCatchesEachKind) {
  const char* sensitive[] = {
      "-----BEGIN RSA PRIVATE KEY-----\nMIIE",
      "-----begin private key-----",
      "-----BEGIN OPENSSH PRIVATE KEY-----",
      "Password: hunter2",
      "my api_key=abc",
      "ACCESS-TOKEN : x",
      "secret=s3",
      "密码：abcd1234",
      "验证码 123456",
      "key sk-abcdefghijklmnopqrstuvwx end",
      "AKIAABCDEFGHIJKLMNOP",
  };
  for (const char* text : sensitive) EXPECT_TRUE(LooksSensitive(text)) << text;
  const char* ordinary[] = {
      "Meeting notes: discuss the password policy next week.",
      "The secret of good bread is patience",
      "passwords are hard",
      "mypassword: x",
      "-----BEGIN PUBLIC KEY-----",
      "密码 123",
      "ask-abcdefghijklmnopqrstuvwx",
      "AKIAABCDEFGHIJKLMNOPQ",
      "Lunch at 12:30, then a walk by the river.",
  };
  for (const char* text : ordinary) EXPECT_FALSE(LooksSensitive(text)) << text;
}

TEST(UriTest, AbsoluteURIs) {
  const struct {
    std::string text;
    bool link;
  } cases[] = {
      {"https://example.com/path?q=1#top", true},
      {"mailto:someone@example.com", true},
      {"note: anything at all %zz", true},
      {"a+b.c-d:x", true},
      {"https://example.com/a\nmore", false},
      {"https://example.com\r", false},
      {"12:30", false},
      {"no colon here", false},
      {"my note: x", false},
      {":nothing", false},
      {"https://exa mple.com/", false},
      {"https://example.com:80a/", false},
      {"https://example.com:/", true},
      {"https://[::1]:8080/", true},
      {"https://[::1/", false},
      {"https://u:p@host/", true},
      {"https://host/%zz", false},
      {"https://host/%41", true},
      {"https://host/#%4", false},
      {"urn:x#%zz", false},
      {"file:///tmp/a", true},
      {"https://host/?q=%zz", true},
  };
  for (const auto& c : cases) EXPECT_EQ(IsAbsoluteURI(c.text), c.link) << c.text;
}

TEST(UriTest, WebURLHost) {
  EXPECT_EQ(WebURLHost("https://user@Example.com:8443/x").value(), "Example.com");
  EXPECT_EQ(WebURLHost("http://[fe80::1]:80").value(), "fe80::1");
  EXPECT_EQ(WebURLHost("http://ex%61mple.com").value(), "example.com");
  EXPECT_FALSE(WebURLHost("http://host:12x").has_value());
  EXPECT_FALSE(WebURLHost("http://ho^st/").has_value());
}

}  // namespace
}  // namespace qb::core
