/*
 * Tests the agent view helpers: agentInt's reading of whole numbers over a table of argument
 * shapes, agentSafeError's hiding of file errors even under a wrapping message, AgentRecord's
 * member filter and revision, and that AgentRecordOfText gives the same view as AgentRecord for
 * the same stored texts.
 */
#include "bridge/agent/agent_view.h"

#include <gtest/gtest.h>

#include "base/json/reader.h"
#include "base/json/writer.h"

namespace qb::bridge {
namespace {

TEST(AgentViewTest, WholeNumberArguments) {
  struct Case {
    const char* args;
    int64_t want;  // -1: refused
  };
  // With fallback 20 and max 50, 5e1 and 3.0 pass as whole numbers and "7" as a text, while " 7"
  // fails because from_chars takes no leading space, and true and null fail as neither number nor
  // text; 0 passes here and is refused only later by searchClips.
  const Case cases[] = {
      {R"({})", 20},          {R"({"limit":0})", 0},     {R"({"limit":50})", 50},    {R"({"limit":5e1})", 50},
      {R"({"limit":"7"})", 7}, {R"({"limit":3.0})", 3},  {R"({"limit":51})", -1},    {R"({"limit":2.5})", -1},
      {R"({"limit":-1})", -1}, {R"({"limit":" 7"})", -1}, {R"({"limit":true})", -1}, {R"({"limit":null})", -1},
  };
  for (const Case& c : cases) {
    auto got = agentInt(json::Parse(c.args).value(), "limit", 20, 50);
    if (c.want < 0) {
      // A success maps to "", so a value where a refusal was expected fails the comparison instead
      // of reading an absent error.
      EXPECT_EQ(got.has_value() ? "" : got.error().text(), "invalid_limit") << c.args;
    } else {
      EXPECT_EQ(got.value_or(-1), c.want) << c.args;
    }
  }
}

TEST(AgentViewTest, ErrorsWithPathsAreHidden) {
  EXPECT_EQ(agentSafeError(Error::File("open /home/u/vault/x: denied", "/home/u/vault/x", 13)).text(),
            "local_library_operation_failed");
  // The file error is only the cause under a plain message, so the whole cause chain must be
  // walked to hide it.
  EXPECT_EQ(agentSafeError(Error::File("lstat", "/p").Wrap("import failed")).text(),
            "local_library_operation_failed");
  EXPECT_EQ(agentSafeError(Error::Msg("clip not found")).text(), "clip not found");
}

TEST(AgentViewTest, RecordViewShowsOnlyListedMembersAndAChangingRevision) {
  json::Value record = json::Parse(R"({"id":"c1","type":"file","name":"a<b>.txt","size":3,"fileKey":"k",)"
                                   R"("parts":[],"sourceDevice":"d","ocrText":"o","favourite":false})")
                           .value();
  const json::Value view = AgentRecord(record).value();
  // Six members: "revision" plus id, type, name, size and favourite; the four hidden keys are not
  // among the shown members.
  EXPECT_EQ(view.as_object().size(), 6u);
  for (const char* hidden : {"fileKey", "parts", "sourceDevice", "ocrText"}) EXPECT_EQ(view.Find(hidden), nullptr);
  // ocrText is never shown, yet the revision is a digest of the whole record, so this change must
  // still show in it.
  record.Set("ocrText", "other");
  EXPECT_NE(AgentRecord(record).value().Find("revision")->as_string(), view.Find("revision")->as_string());
}

// Made from the stored text, the view is the one made from the record read
// from it, revision included.
TEST(AgentViewTest, ViewOfTheStoredTextIsTheViewOfTheRecord) {
  json::Value invalid = json::Value::EmptyObject();
  invalid.Set("id", "c3");
  invalid.Set("text", "bad \xff byte");
  const std::string records[] = {
      R"({"created":5,"fileKey":"k","html":"<b>&amp;</b>","id":"c1","text":"a\u2028\"b","type":"text"})",
      R"({"files":[{"path":"a"}],"group":"G","id":"c2","name":"x<y>.zip","parts":[],"size":3,"version":7})",
      // Written while it held invalid UTF-8: its text holds \ufffd.
      json::Marshal(invalid).value(),
  };
  for (const std::string& text : records) {
    // Whole views are compared, so a revision that differs between the digest path and the
    // canonical-text path fails here.
    EXPECT_EQ(AgentRecordOfText(text).value(), AgentRecord(json::Parse(text).value()).value()) << text;
  }
}

}  // namespace
}  // namespace qb::bridge
