#include "core/model/clip_store.h"

#include <gtest/gtest.h>

#include <limits>

#include "base/json/reader.h"
#include "base/json/writer.h"

namespace qb::core {
namespace {

json::Value J(std::string_view text) { return json::Parse(text).value(); }

std::string Joined(const ClipStore& clips) {
  std::string out;
  clips.AppendJson(out);
  return out;
}

void Put(ClipStore& clips, const std::string& id, std::string_view record) {
  clips.Put(id, StoredClip::Of(J(record)).value());
}

TEST(ClipStoreTest, SummaryReadsMembersOnlyWhenTheyHaveTheirKind) {
  const struct {
    const char* record;
    ClipSummary want;
  } cases[] = {
      {R"({"created":17,"deleted":true,"favourite":true,"type":"text","group":"Work"})",
       {17, true, true, "text", "Work"}},
      {R"({"created":"17","deleted":"true","favourite":1,"type":5,"group":null})", {0, false, false, "", ""}},
      {R"({"created":1.5})", {0, false, false, "", ""}},
      {R"("not a record")", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(ClipSummary::Of(J(c.record)), c.want) << c.record;
}

TEST(ClipStoreTest, JoinsCanonicalTextsUnderEscapedKeys) {
  ClipStore clips;
  EXPECT_EQ(Joined(clips), "{}");
  Put(clips, "b", R"({"z":1.50,"a":"<\u2028>"})");
  Put(clips, "a\"q", R"([true,null])");
  EXPECT_EQ(Joined(clips), R"({"a\"q":[true,null],"b":{"a":"<\u2028>","z":1.50}})");
  EXPECT_EQ(clips.find("b")->second.Record().value(), J(R"({"a":"<\u2028>","z":1.50})"));
}

// An undone put restores the old record into the same map node, so views
// that point at stored clips stay valid; an undone addition removes the id.
TEST(ClipStoreTest, RestorePutsBackIntoTheSameNode) {
  ClipStore clips;
  Put(clips, "a", R"({"text":"old","favourite":true})");
  const StoredClip* held = &clips.find("a")->second;
  ClipStore::Replaced replaced = clips.Put("a", StoredClip::Of(J(R"({"text":"new"})")).value());
  ClipStore::Replaced added = clips.Put("b", StoredClip::Of(J("{}")).value());
  EXPECT_FALSE(held->summary().favourite);
  clips.Restore("b", std::move(added));
  clips.Restore("a", std::move(replaced));
  EXPECT_EQ(&clips.find("a")->second, held);
  EXPECT_TRUE(held->summary().favourite);
  EXPECT_EQ(held->text(), R"({"favourite":true,"text":"old"})");
  EXPECT_FALSE(clips.contains("b"));
}

TEST(ClipStoreTest, ARecordThatIsNotJsonIsRefused) {
  EXPECT_FALSE(StoredClip::Of(json::Value(std::numeric_limits<double>::infinity())).has_value());
}

}  // namespace
}  // namespace qb::core
