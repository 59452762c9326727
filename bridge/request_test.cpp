#include "bridge/request.h"

#include <gtest/gtest.h>

namespace qb::bridge {
namespace {

// A known member of the wrong type refuses the whole line, whatever the
// action reads; so does a first value that is not an object.
TEST(RequestTest, AMemberOfTheWrongTypeRefusesTheLine) {
  const char* refused[] = {
      R"({"action":1})",
      R"({"action":"status","text":7})",
      R"({"action":"status","confirm":"yes"})",
      R"({"action":"status","clipIds":"a"})",
      R"({"action":"status","clipIds":["a",1]})",
      R"({"action":"status","values":[]})",
      R"({"action":"status","capture":{"automatic":1}})",
      R"({"action":"status","capture":"x"})",
      R"({"action":"status","deviceInfo":{"name":1}})",
      R"({"action":"status","deviceInfo":"Desk"})",
      R"(["action","status"])",
      R"("status")",
  };
  for (const char* line : refused) EXPECT_FALSE(Request::Decode(line).has_value()) << line;
}

TEST(RequestTest, AbsentAndNullMembersReadAsEmpty) {
  const Request r = Request::Decode(
                        R"({"action":"list","text":null,"confirm":null,"clipIds":null,"values":null,)"
                        R"("capture":null,"deviceInfo":null,"unknown":{"deep":[1,2,3]}})")
                        .value();
  EXPECT_EQ(r.action(), "list");
  EXPECT_TRUE(r.id().is_null());
  EXPECT_EQ(r.Text("text"), "");
  EXPECT_EQ(r.Text("query"), "");
  EXPECT_FALSE(r.Bool("confirm"));
  EXPECT_TRUE(r.Strings("clipIds").empty());
  EXPECT_TRUE(r.Object("values").is_null());
  EXPECT_FALSE(r.Capture().has_value());
  EXPECT_FALSE(r.DeviceInfo().has_value());
  // A null line decodes to a request without an action, which the client refuses.
  EXPECT_EQ(Request::Decode("null").value().action(), "");
}

TEST(RequestTest, EachAccessorReadsItsMemberAsSent) {
  const Request r = Request::Decode(
                        R"({"action":"addText","id":12345678901234567890,"text":"hi","favourites":true,)"
                        R"("clipIds":["a",null,"c"],"values":{"retentionDays":7},)"
                        R"("capture":{"sourceApp":"Notes","confirm":true},)"
                        R"("deviceInfo":{"name":" Desk ","platform":"Mac"}} trailing text)")
                        .value();
  EXPECT_EQ(r.id().as_number().text, "12345678901234567890");
  EXPECT_EQ(r.Text("text"), "hi");
  EXPECT_TRUE(r.Bool("favourites"));
  EXPECT_EQ(r.Strings("clipIds"), (std::vector<std::string>{"a", "", "c"}));
  EXPECT_EQ(r.Object("values").Find("retentionDays")->as_number().text, "7");
  const core::CaptureContext capture = r.Capture().value();
  EXPECT_EQ(capture.source_app, "Notes");
  EXPECT_TRUE(capture.confirm);
  EXPECT_FALSE(capture.automatic);
  // The descriptor is kept as sent; the engine normalises it.
  EXPECT_EQ(r.DeviceInfo().value(), (sync::DeviceInfo{" Desk ", "", "Mac", ""}));
}

}  // namespace
}  // namespace qb::bridge
