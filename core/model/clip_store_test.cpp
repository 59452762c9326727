#include "core/model/clip_store.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <iterator>
#include <limits>
#include <map>
#include <random>
#include <vector>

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
  clips.Put(id, StoredClip::Of(id, J(record)).value());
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
      {R"({"created":-99999999999999999999,"group":"a\"b\u2028","type":"t\\"})",
       {std::numeric_limits<int64_t>::min(), false, false, "t\\", "a\"b\xe2\x80\xa8"}},
      {R"("not a record")", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ClipSummary::Of(J(c.record)), c.want) << c.record;
    // Read from the canonical text without building the record.
    EXPECT_EQ(ClipSummary::OfText(json::Marshal(J(c.record)).value()), c.want) << c.record;
  }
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
  ClipStore::Replaced replaced = clips.Put("a", StoredClip::Of("a", J(R"({"text":"new"})")).value());
  ClipStore::Replaced added = clips.Put("b", StoredClip::Of("b", J("{}")).value());
  EXPECT_FALSE(held->summary().favourite);
  clips.Restore("b", std::move(added));
  clips.Restore("a", std::move(replaced));
  EXPECT_EQ(&clips.find("a")->second, held);
  EXPECT_TRUE(held->summary().favourite);
  EXPECT_EQ(held->text(), R"({"favourite":true,"text":"old"})");
  EXPECT_FALSE(clips.contains("b"));
}

// What the store must write: every record held, encoded in one go.
std::string Full(const std::map<std::string, json::Value>& records) {
  json::Object object;
  for (const auto& [id, record] : records) object.emplace(id, record);
  return json::Marshal(json::Value(std::move(object))).value();
}

// The runs Parts gives hold every record once, in order, each beginning
// where its count of earlier records says.
void ExpectPartsCoverAll(const ClipStore& clips) {
  for (const size_t parts : {1, 2, 3, 7}) {
    SCOPED_TRACE(parts);
    const std::vector<ClipStore::Part> runs = clips.Parts(parts);
    if (clips.empty()) {
      EXPECT_TRUE(runs.empty());
      continue;
    }
    ASSERT_FALSE(runs.empty());
    EXPECT_LE(runs.size(), parts);
    size_t bytes = 0;
    for (size_t i = 0; i < runs.size(); ++i) {
      EXPECT_EQ(runs[i].first, std::next(clips.begin(), static_cast<std::ptrdiff_t>(runs[i].before)));
      const size_t end = i + 1 < runs.size() ? runs[i + 1].before : clips.size();
      EXPECT_LT(runs[i].before, end);
      bytes += runs[i].bytes;
    }
    EXPECT_EQ(runs.front().before, 0u);
    size_t texts = 0;
    for (const auto& [id, stored] : clips) texts += stored.text().size();
    EXPECT_GE(bytes, texts);
    EXPECT_LE(bytes, Joined(clips).size());
  }
}

void ExpectHolds(const ClipStore& clips, const std::map<std::string, json::Value>& want) {
  EXPECT_EQ(Joined(clips), Full(want));
  ExpectPartsCoverAll(clips);
  ASSERT_EQ(clips.size(), want.size());
  for (const auto& [id, stored] : clips) {
    EXPECT_EQ(stored.Record().value(), want.at(id)) << id;
    EXPECT_EQ(stored.summary(), ClipSummary::Of(want.at(id))) << id;
    EXPECT_EQ(stored.searched(), SearchedMembers::Of(stored.text())) << id;
  }
  EXPECT_EQ(Joined(ClipStore(clips)), Joined(clips));
}

// Random puts and undone runs of puts over enough records that blocks fill,
// grow past twice their size and are cut; after every round the store
// writes what a full encoding gives and every record reads back.
TEST(ClipStoreTest, BlocksFollowEveryPutUndoAndSplit) {
  std::mt19937 random(11);
  ClipStore clips;
  std::map<std::string, json::Value> want;
  for (int round = 0; round < 40; ++round) {
    if (round % 4 == 1) clips.SplitLargeBlocks();
    const std::map<std::string, json::Value> before = want;
    std::vector<std::pair<std::string, ClipStore::Replaced>> undo;
    const int writes = round == 0 ? 700 : static_cast<int>(random() % 80);
    for (int i = 0; i < writes; ++i) {
      const std::string id = "id" + std::to_string(random() % 1000);
      json::Value record = json::Value::EmptyObject();
      record.Set("text", std::string(random() % 300, static_cast<char>('a' + random() % 26)));
      record.Set("favourite", random() % 2 == 0);
      undo.emplace_back(id, clips.Put(id, StoredClip::Of(id, record).value()));
      want[id] = std::move(record);
    }
    if (random() % 2 == 0) {
      for (auto it = undo.rbegin(); it != undo.rend(); ++it) clips.Restore(it->first, std::move(it->second));
      want = before;
    }
    SCOPED_TRACE(round);
    ExpectHolds(clips, want);
  }
}

// Records read in id order fill blocks one after another; one out of order
// (a repeated id) is stored as any other.
TEST(ClipStoreTest, LoadedRecordsAreHeldAsPutOnes) {
  ClipStore clips;
  std::map<std::string, json::Value> want;
  for (int i = 0; i < 300; ++i) {
    char id[8];
    std::snprintf(id, sizeof id, "r%04d", i);
    json::Value record = J(R"({"text":"loaded"})");
    record.Set("n", i);
    clips.Load(id, StoredClip::Of(id, record).value());
    want[id] = std::move(record);
  }
  clips.Load("r0007", StoredClip::Of("r0007", J(R"({"text":"again"})")).value());
  want["r0007"] = J(R"({"text":"again"})");
  ExpectHolds(clips, want);
  (void)clips.Put("r0150x", StoredClip::Of("r0150x", J("[]")).value());
  want["r0150x"] = J("[]");
  ExpectHolds(clips, want);
}

TEST(ClipStoreTest, ARecordThatIsNotJsonIsRefused) {
  EXPECT_FALSE(StoredClip::Of("x", json::Value(std::numeric_limits<double>::infinity())).has_value());
}

}  // namespace
}  // namespace qb::core
