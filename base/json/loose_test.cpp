/*
 * Checks the loose readers: integer on number text, doubles, other kinds and nullptr; the list
 * filters by element kind; the bounds of validID; and clone's independence from its source and its
 * refusal of NaN. Num builds a Number straight from text without parsing, so text such as "1e3"
 * reaches IntegerText as written.
 */
#include "base/json/loose.h"

#include <gtest/gtest.h>

#include <cmath>

#include "base/json/reader.h"
#include "base/json/writer.h"

namespace qb {
namespace {

json::Value Num(const char* text) { return json::Value(json::Number{text}); }

TEST(ValuesTest, IntegerReadsLooselyWithoutFailing) {
  const std::pair<json::Value, int64_t> cases[] = {
      {json::Value(42), 42},
      {Num("-7"), -7},
      {Num("1.5"), 0},
      {Num("1e3"), 0},
      {Num("99999999999999999999"), INT64_MAX},
      {Num("-99999999999999999999"), INT64_MIN},
      {json::Value(2.9), 2},
      {json::Value(-2.9), -2},
      {json::Value("5"), 0},
      {json::Value(true), 0},
      {json::Value(), 0},
  };
  // Each failing case is printed as its JSON text.
  for (const auto& [value, want] : cases) EXPECT_EQ(integer(&value), want) << json::Marshal(value).value();
  EXPECT_EQ(integer(nullptr), 0);
}

TEST(ValuesTest, ListsKeepOnlyElementsOfTheirKind) {
  const json::Value mixed = json::Parse(R"([{"a":1},"x",2,{"b":2},null,"y"])").value();
  EXPECT_EQ(objects(&mixed).size(), 2u);
  EXPECT_EQ(stringsList(&mixed), (std::vector<std::string>{"x", "y"}));
  const json::Value text("x");
  EXPECT_TRUE(objects(&text).empty());
  EXPECT_TRUE(stringsList(nullptr).empty());
  EXPECT_EQ(str(&text), "x");
  EXPECT_EQ(str(&mixed), "");
}

TEST(ValuesTest, ValidIdBoundaries) {
  EXPECT_TRUE(validID(std::string(128, 'a')));
  // "group_" plus 64 'f' is 70 bytes, and the UUID-shaped ID with hyphens also passes.
  EXPECT_TRUE(validID("group_" + std::string(64, 'f')));
  EXPECT_TRUE(validID("0b1e2f4c-aaaa-4bbb-8ccc-0123456789ab"));
  for (const std::string& bad : {std::string(), std::string(129, 'a'), std::string("a.b"), std::string("a b"),
                                 std::string("é")}) {
    EXPECT_FALSE(validID(bad)) << bad;
  }
}

TEST(ValuesTest, CloneIsADeepCopyThroughJson) {
  json::Value original = json::Parse(R"({"n":1.50,"list":[{"x":"<&>"}]})").value();
  json::Value copy = clone(original).value();
  // The copy compares equal, but setting "n" on it leaves the original's "1.50" text, so the two
  // share nothing.
  EXPECT_EQ(copy, original);
  copy.Set("n", 2);
  EXPECT_EQ(original.Find("n")->as_number().text, "1.50");
  EXPECT_FALSE(clone(json::Value(std::nan(""))).has_value());
}

}  // namespace
}  // namespace qb
