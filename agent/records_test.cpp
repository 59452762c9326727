/*
 * Checks the authorization records' JSON in both directions, plus the digest, random-id and
 * tool-table helpers. Text uses json::Marshal, which keeps record member order, so the expected
 * strings pin the declared field order and every omission. The digest test instead relies on the
 * standard encoding's sorted keys and escapes.
 */
#include <gtest/gtest.h>

#include "agent/digest.h"
#include "agent/random_id.h"
#include "agent/records.h"
#include "agent/tools.h"
#include "base/encoding.h"
#include "base/json/reader.h"
#include "base/json/writer.h"

namespace qb::agent {
namespace {

std::string Text(const json::Value& v) { return json::Marshal(v).value(); }

// Each case shows one rule. An empty hash or binding vanishes, pending never shows its hash or
// binding, and a deletion never shows its binding. A null receipt result is dropped, and empty
// lists are null in State but [] in View, except View's audit.
TEST(RecordsTest, JsonKeysInFieldOrderWithOmissions) {
  const Grant bare{.id = "g", .name = "n", .hash = "", .binding = "", .write = false,
                   .expires = 5, .last_used = 0, .revoked = false};
  Grant full = bare;
  full.hash = "h";
  full.binding = "b";
  full.write = true;
  full.revoked = true;
  const Deletion deletion{.id = "d", .grant_id = "g", .name = "n", .expires = 7,
                          .records = {json::Object{{"id", "c"}}}, .status = "pending",
                          .binding = "secret-binding"};
  struct Case {
    const char* name;
    json::Value value;
    std::string want;
  };
  const Case cases[] = {
      {"grant without hash and binding", ToJson(bare),
       R"({"id":"g","name":"n","write":false,"expires":5,"lastUsed":0,"revoked":false})"},
      {"grant with all fields", ToJson(full),
       R"({"id":"g","name":"n","hash":"h","binding":"b","write":true,"expires":5,"lastUsed":0,"revoked":true})"},
      {"pending never shows hash or binding",
       ToJson(Pending{.id = "p", .name = "n", .expires = 9, .hash = "h", .binding = "b"}),
       R"({"id":"p","name":"n","expires":9})"},
      {"deletion never shows binding", ToJson(deletion),
       R"({"id":"d","grantId":"g","name":"n","expires":7,"records":[{"id":"c"}],"status":"pending"})"},
      {"incomplete receipt omits result", ToJson(Receipt{.digest = "x", .complete = false, .result = nullptr}),
       R"({"digest":"x","complete":false})"},
      {"complete receipt", ToJson(Receipt{.digest = "x", .complete = true, .result = json::Object{{"a", 1}}}),
       R"({"digest":"x","complete":true,"result":{"a":1}})"},
      {"audit", ToJson(Audit{.time = 1, .grant = "g", .tool = "t", .status = "ok", .count = 2}),
       R"({"time":1,"grant":"g","tool":"t","status":"ok","count":2})"},
      {"empty state", ToJson(State{}), R"({"grants":null,"receipts":{},"audit":null})"},
      {"empty view: lists empty, audit null", ToJson(View{}),
       R"({"grants":[],"pending":[],"deletions":[],"audit":null})"},
  };
  for (const Case& c : cases) EXPECT_EQ(Text(c.value), c.want) << c.name;
}

// A state with every grant field set, one complete and one incomplete receipt, and an audit entry
// must re-encode to the same text after decoding.
TEST(RecordsTest, StateSurvivesTheJsonRoundTrip) {
  State s;
  s.grants.push_back(Grant{.id = "g", .name = "n", .hash = "h", .binding = "b", .write = true,
                           .expires = 10, .last_used = 3, .revoked = true});
  s.receipts["g:1"] = Receipt{.digest = "d", .complete = true, .result = json::Object{{"id", "x"}}};
  s.receipts["g:2"] = Receipt{.digest = "e", .complete = false, .result = nullptr};
  s.audit.push_back(Audit{.time = 4, .grant = "g", .tool = "get_clip", .status = "error", .count = 0});
  const std::string text = Text(ToJson(s));
  auto back = StateFromJSON(json::Parse(text).value());
  ASSERT_TRUE(back.has_value()) << back.error().text();
  EXPECT_EQ(Text(ToJson(*back)), text);
}

// Each text has exactly one wrongly typed part. In order: a top-level array, a grants object, a
// string time, a number for a boolean, a receipts array, a string for a boolean, and a fractional
// count.
TEST(RecordsTest, StateDecodingRefusesWrongTypes) {
  const char* bad[] = {
      R"([])",
      R"({"grants":{}})",
      R"({"grants":[{"expires":"soon"}]})",
      R"({"grants":[{"write":1}]})",
      R"({"receipts":[]})",
      R"({"receipts":{"g:1":{"complete":"yes"}}})",
      R"({"audit":[{"count":1.5}]})",
  };
  for (const char* text : bad) {
    EXPECT_FALSE(StateFromJSON(json::Parse(text).value()).has_value()) << text;
  }
  // A null value decodes to the empty state, not an error.
  auto empty = StateFromJSON(json::Value());
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->grants.empty() && empty->receipts.empty() && empty->audit.empty());
}

// The keys are sorted and <&> is escaped before hashing, so the digest depends on the standard
// text, not on the order the object was built in.
TEST(DigestTest, HashesTheStandardEncoding) {
  // SHA-256 of {"a":"\u003c\u0026\u003e","b":1}: keys sorted, <&> escaped.
  auto d = digest(json::Object{{"b", 1}, {"a", "<&>"}});
  ASSERT_TRUE(d.has_value());
  EXPECT_EQ(*d, "2df758e2482568bf28dc4a2fedf65911d3847b67ad5c5455e946b21420826a6d");
}

TEST(DigestTest, CredentialDigestIsTheDigestOfItsJsonText) {
  const std::string credential(64, 'f');
  // A credential is digested as a JSON string value, so its digest equals digest() of that string.
  EXPECT_EQ(CredentialDigest(credential), digest(json::Value(credential)).value());
  EXPECT_TRUE(SameDigest("abc", "abc"));
  EXPECT_FALSE(SameDigest("abc", "abd"));
  // Texts of different lengths, including one that is a prefix of the other, must compare unequal.
  EXPECT_FALSE(SameDigest("abc", "abcd"));
}

TEST(RandomIdTest, FortyEightFreshHexCharacters) {
  auto a = randomID();
  auto b = randomID();
  ASSERT_TRUE(a.has_value() && b.has_value());
  EXPECT_TRUE(IsLowerHex(*a, 48)) << *a;
  // Two successive ids must differ.
  EXPECT_NE(*a, *b);
}

TEST(ToolsTest, ConnectIsNeitherReadNorWrite) {
  EXPECT_EQ(FindAgentTool("deletion_status")->access, ToolAccess::kRead);
  EXPECT_EQ(FindAgentTool("request_delete")->access, ToolAccess::kWrite);
  // connect sits in the tool table with its own access class, although the MCP catalogue does not
  // list it.
  EXPECT_EQ(FindAgentTool("connect")->access, ToolAccess::kConnect);
  // The service's own step of a confirmed deletion is no agent's tool.
  EXPECT_EQ(FindAgentTool("delete_clip"), nullptr);
}

}  // namespace
}  // namespace qb::agent
