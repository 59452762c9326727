#include "core/model/encoded_members.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "base/json/reader.h"
#include "base/json/writer.h"

namespace qb::core {
namespace {

std::string Joined(const EncodedMembers& members) {
  std::string out;
  EXPECT_TRUE(members.AppendJson(out, 0).has_value());
  return out;
}

std::string Full(const EncodedMembers& members) { return json::Marshal(members.value()).value(); }

// Random puts and undone puts over enough members that blocks are split
// again and again; after every round the joined text is the full encoding.
TEST(EncodedMembersTest, JoinedBlocksWriteWhatAFullEncodingGives) {
  std::mt19937 random(7);
  EncodedMembers members;
  EXPECT_EQ(Joined(members), "{}");
  for (int round = 0; round < 60; ++round) {
    std::vector<std::pair<std::string, EncodedMembers::Replaced>> undo;
    const int writes = round == 0 ? 2000 : static_cast<int>(random() % 40);
    for (int i = 0; i < writes; ++i) {
      const std::string key = "k" + std::to_string(random() % 3000);
      undo.emplace_back(key, members.Put(key, json::Value("v" + std::to_string(random()))));
    }
    // Every third round is undone, newest write first.
    if (round % 3 == 2) {
      for (auto it = undo.rbegin(); it != undo.rend(); ++it) members.Restore(it->first, std::move(it->second));
    }
    ASSERT_EQ(Joined(members), Full(members)) << "round " << round;
  }
  // A copy starts without texts and writes the same.
  const EncodedMembers copy = members;
  EXPECT_EQ(Joined(copy), Full(members));
}

// A member too deep to write fails the write and leaves no stale text: once
// it is replaced, the object writes as a full encoding would.
TEST(EncodedMembersTest, AFailedWriteLeavesNoStaleText) {
  EncodedMembers members;
  for (int i = 0; i < 600; ++i) (void)members.Put("k" + std::to_string(i), json::Value(i));
  ASSERT_EQ(Joined(members), Full(members));
  json::Value deep = json::Value::EmptyArray();
  for (size_t i = 0; i < json::kMaxDepth; ++i) deep = json::Value(json::Array{std::move(deep)});
  EncodedMembers::Replaced replaced = members.Put("k300", std::move(deep));
  std::string out;
  EXPECT_FALSE(members.AppendJson(out, 0).has_value());
  members.Restore("k300", std::move(replaced));
  EXPECT_EQ(Joined(members), Full(members));
}

}  // namespace
}  // namespace qb::core
