/*
 * Tests task creation, completion and shared imports against a shared test vault with a fixed
 * clock. Each test builds clips through the public clip functions, then checks both the returned
 * records and the stored ones. Error texts are compared literally, and refused calls are checked
 * to leave the outbox's pending count unchanged.
 */
#include <gtest/gtest.h>

#include "base/clock.h"
#include "base/json/loose.h"
#include "core/attachments/attachments.h"
#include "core/clips/clips.h"
#include "core/tasks/tasks.h"
#include "core/vault/testing/shared_vault.h"

namespace qb::core {
namespace {

using testing::ErrorText;
using testing::PutClip;

// A fixed clock value lets created and completedAt be compared exactly.
constexpr int64_t kNow = 1700000000000;
// This is a copy of the library's message text, so a change to that text must be made here as
// well.
constexpr char kBadTask[] = "task requires a title up to 120 characters and 1\u201350 items";

std::string Id(const json::Value& clip) { return str(clip.Find("id")); }

std::string Repeat(std::string_view unit, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += unit;
  return out;
}

class TasksTest : public testing::SharedVaultTest {
 protected:
  void SetUp() override {
    SharedVaultTest::SetUp();
    SetClockForTesting([] { return kNow; });
  }
  // Clears the clock hook set in SetUp so later code sees the normal clock.
  void TearDown() override { SetClockForTesting({}); }
  // Text adds a text clip through AddText and aborts the test if the add fails. Stored reads a
  // record back from a fresh snapshot.
  static json::Value Text(std::string_view text) { return AddText(v(), text, "", std::nullopt).value(); }
  static json::Value Stored(std::string_view id) { return testing::StoredRecord(*v().Snapshot(), id); }
};

TEST_F(TasksTest, CreateListsEachClipOnce) {
  const json::Value a = Text("first line\nmore");
  const json::Value file = ImportBytes(v(), "x", "report.pdf", std::nullopt).value();
  // The file clip is stored again without its title, so its label falls back to the name
  // report.pdf.
  json::Value untitled = file;
  untitled.Erase("title");
  ASSERT_TRUE(PutClip(v(), untitled).has_value());
  // The title has surrounding spaces and the ids repeat a, which checks both trimming and
  // de-duplication.
  const json::Value task = CreateContinuation(v(), "  Weekly review  ", {Id(a), Id(file), Id(a)}).value();
  EXPECT_EQ(str(task.Find("title")), "Weekly review");
  // The first clip's label is "first line", so its stored title holds only the first line of its
  // text.
  EXPECT_EQ(str(task.Find("text")), "Weekly review\n\u2022 first line\n\u2022 report.pdf");
  EXPECT_EQ(stringsList(task.Find("continuationItems")), (std::vector<std::string>{Id(a), Id(file)}));
  EXPECT_EQ(str(task.Find("continuationState")), "pending");
  EXPECT_EQ(str(task.Find("type")), "text");
  EXPECT_EQ(integer(task.Find("created")), kNow);
  // The version equals the vault clock, because tick advanced the clock for this task.
  EXPECT_EQ(integer(task.Find("version")), v().Snapshot()->clock());
  EXPECT_EQ(str(task.Find("author")), v().Snapshot()->device_id);
  EXPECT_EQ(Stored(Id(task)), task);
}

TEST_F(TasksTest, LongLabelsAreCut) {
  // 200 wide characters are cut to 160 plus an ellipsis. Exactly 160 characters are kept whole
  // with no ellipsis, which checks the boundary.
  const json::Value clip = Text(Repeat("字", 200));
  const json::Value task = CreateContinuation(v(), "t", {Id(clip)}).value();
  EXPECT_EQ(str(task.Find("text")), "t\n\u2022 " + Repeat("字", 160) + "\u2026");
  const json::Value exact = Text(Repeat("a", 160));
  EXPECT_EQ(str(CreateContinuation(v(), "t", {Id(exact)})->Find("text")), "t\n\u2022 " + Repeat("a", 160));
}

TEST_F(TasksTest, CreateRefusals) {
  const json::Value a = Text("a");
  const json::Value deleted = Text("gone");
  ASSERT_TRUE(Delete(v(), Id(deleted)).has_value());
  const json::Value task = CreateContinuation(v(), "t", {Id(a)}).value();
  // Records the outbox size so the test can show that none of the refusals below adds a packet.
  const std::string before = v().Snapshot()->clock() == 0 ? "" : std::to_string(v().Pending()->size());
  const struct {
    std::string title;
    std::vector<std::string> ids;
    std::string error;
  } cases[] = {
      {"   ", {Id(a)}, kBadTask},
      {Repeat("x", 121), {Id(a)}, kBadTask},
      {"t", {}, kBadTask},
      {"t", std::vector<std::string>(51, Id(a)), kBadTask},
      {"t", {Id(a), Id(deleted)}, "clip not found"},
      {"t", {Id(a), "missing"}, "clip not found"},
      {"t", {Id(task)}, "a task cannot contain another task"},
  };
  // The cases cover a title of only spaces, a 121-character title, no ids, 51 ids counted before
  // de-duplication, a deleted id, an unknown id, and a task used as an item.
  for (const auto& c : cases) {
    EXPECT_EQ(ErrorText(CreateContinuation(v(), c.title, c.ids)), c.error) << c.title << " " << c.ids.size();
  }
  EXPECT_EQ(std::to_string(v().Pending()->size()), before);
  // The upper bounds pass: 120 multi-byte code points, and 50 ids that are all the same and end up
  // stored once.
  EXPECT_TRUE(CreateContinuation(v(), Repeat("题", 120), std::vector<std::string>(50, Id(a))).has_value());
}

TEST_F(TasksTest, CompleteAndReopen) {
  const json::Value task = CreateContinuation(v(), "t", {Id(Text("a"))}).value();
  const std::string device = v().Snapshot()->device_id;
  ASSERT_TRUE(SetContinuationState(v(), Id(task), "completed").has_value());
  json::Value done = Stored(Id(task));
  EXPECT_EQ(str(done.Find("continuationState")), "completed");
  EXPECT_EQ(integer(done.Find("completedAt")), kNow);
  EXPECT_EQ(str(done.Find("completedDevice")), device);
  EXPECT_GT(integer(done.Find("version")), integer(task.Find("version")));
  // Completing the task a second time must neither add a packet nor change the stored record.
  const size_t packets = v().Pending()->size();
  ASSERT_TRUE(SetContinuationState(v(), Id(task), "completed").has_value());
  EXPECT_EQ(v().Pending()->size(), packets);
  EXPECT_EQ(Stored(Id(task)), done);
  ASSERT_TRUE(SetContinuationState(v(), Id(task), "pending").has_value());
  const json::Value reopened = Stored(Id(task));
  EXPECT_EQ(reopened.Find("completedAt"), nullptr);
  EXPECT_EQ(reopened.Find("completedDevice"), nullptr);
  EXPECT_EQ(str(reopened.Find("continuationState")), "pending");

  // The state is checked before the lookup, so a bad state with an unknown id reports the state
  // error.
  EXPECT_EQ(ErrorText(SetContinuationState(v(), "missing", "done")), "invalid continuation state");
  EXPECT_EQ(ErrorText(SetContinuationState(v(), "missing", "pending")), "clip not found");
  EXPECT_EQ(ErrorText(SetContinuationState(v(), Id(Text("b")), "pending")), "item is not a continuation task");
}

TEST_F(TasksTest, SharedContentOncePerPacket) {
  // An absolute URL becomes a link clip. A second call with the same packet id returns the first
  // clip and does not store the other text.
  const json::Value first = ImportShared(v(), "share-1", "https://example.com/a", "", "").value();
  EXPECT_TRUE(first.Find("imported")->as_bool());
  const json::Value again = ImportShared(v(), "share-1", "other text", "", "").value();
  EXPECT_FALSE(again.Find("imported")->as_bool());
  EXPECT_EQ(str(again.Find("clipId")), str(first.Find("clipId")));
  EXPECT_EQ(List(v(), "", "", "", false)->size(), 1u);
  EXPECT_EQ(str(Stored(str(first.Find("clipId"))).Find("type")), "link");

  const struct {
    std::string text;
    std::string type;
    std::string title;
  } texts[] = {{"note:to self", "link", "note:to self"}, {"line one\nhttps://x.y", "text", "line one"}};
  int n = 0;
  for (const auto& c : texts) {
    // "note:to self" is expected to become a link clip. The data passed here is ignored because no
    // name is given.
    const json::Value out = ImportShared(v(), "text-" + std::to_string(n++), c.text, "ignored", "").value();
    const json::Value clip = Stored(str(out.Find("clipId")));
    EXPECT_EQ(str(clip.Find("type")), c.type) << c.text;
    EXPECT_EQ(str(clip.Find("title")), c.title) << c.text;
    EXPECT_EQ(str(clip.Find("text")), c.text);
  }
}

TEST_F(TasksTest, SharedFilesAndRefusals) {
  // With a name given, the text is ignored, and empty data gives a file clip of size 0. Exactly
  // 20971520 bytes is accepted.
  const json::Value empty = ImportShared(v(), "f0", "ignored", "", "empty.txt").value();
  const json::Value clip = Stored(str(empty.Find("clipId")));
  EXPECT_EQ(integer(clip.Find("size")), 0);
  EXPECT_EQ(str(clip.Find("name")), "empty.txt");
  EXPECT_TRUE(ImportShared(v(), "f1", "", std::string(20971520, 'x'), "big.png").has_value());
  const std::string before = std::to_string(v().Pending()->size());
  const struct {
    std::string packet;
    std::string text;
    size_t data;
    std::string name;
    std::string error;
  } cases[] = {
      {std::string(129, 'p'), "t", 0, "", "invalid share packet id"},
      {"a.b", "t", 0, "", "invalid share packet id"},
      {"f2", "", 20971521, "big.png", "shared attachment exceeds 20 MiB"},
      {"t1", "", 0, "", "shared text must be nonempty and at most 32 KiB"},
      {"t2", std::string(32769, 'x'), 0, "", "shared text must be nonempty and at most 32 KiB"},
  };
  for (const auto& c : cases) {
    // The cases are two packet ids refused by validID, data one byte over the file limit, empty
    // text, and text one byte over the text limit.
    EXPECT_EQ(ErrorText(ImportShared(v(), c.packet, c.text, std::string(c.data, 'x'), c.name)), c.error) << c.error;
  }
  EXPECT_EQ(std::to_string(v().Pending()->size()), before);
  // Packet t2, refused above, was not recorded, so it now succeeds with exactly 32768 bytes.
  EXPECT_TRUE(ImportShared(v(), "t2", std::string(32768, 'x'), "", "").has_value());
}

TEST_F(TasksTest, RefusedShareCanBeOfferedAgain) {
  json::Object config;
  config.emplace("captureRules", json::Value(json::Array{json::Value(json::Object{
                                     {"id", "r"}, {"enabled", true}, {"kind", "text"}, {"action", "exclude"}})}));
  // A rule that excludes text makes the import fail inside addClip. Ingress stays empty, so the
  // same packet imports once the rule is cleared.
  ASSERT_TRUE(v().UpdateConfig(config).has_value());
  const auto refused = ImportShared(v(), "p", "words", "", "");
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(refused.error().Is(ErrCaptureExcluded()));
  EXPECT_TRUE(v().Snapshot()->ingress().empty());
  config["captureRules"] = json::Value::EmptyArray();
  ASSERT_TRUE(v().UpdateConfig(config).has_value());
  EXPECT_TRUE(ImportShared(v(), "p", "words", "", "")->Find("imported")->as_bool());
}

}  // namespace
}  // namespace qb::core
