/*
 * Exercises the clip functions of one vault that the whole suite shares: adding text, listing and
 * search, favourites, groups, recognised text, deletion and retention. SetUpTestSuite creates the
 * vault once and keeps its recovery secret, so tests can lock it and unlock it again. Each test
 * starts from ResetLibrary with the clock pinned to kNow, which makes created times, versions and
 * retention ages predictable. Tests act through the public functions and then check the snapshot,
 * the outbox operations or the ids that List returns.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>

#include "base/clock.h"
#include "base/json/reader.h"
#include "base/sha256.h"
#include "core/clips/clips.h"
#include "core/crypto/crypto.h"
#include "core/operations/operations.h"
#include "core/operations/testing/single_operations.h"
#include "core/vault/testing/vault_fixture.h"

namespace qb::core {
namespace {

using testing::Acknowledge;
using testing::ApplyRemote;
using testing::CreateVault;
using testing::OutboxOperations;
using testing::PutClip;
using testing::ResetLibrary;
using testing::TempDir;

// Parses test JSON and takes its value, so the text must be well formed.
json::Value J(std::string_view text) { return json::Parse(text).value(); }

// Serialises the whole state so two snapshots compare as strings; equal strings show that an
// operation left the state untouched.
std::string Canonical(const State& state) {
  std::string out;
  EXPECT_TRUE(state.AppendJson(out).has_value());
  return out;
}

// Success maps to an empty string, so table cases can expect "" for accepted input.
std::string Error(const Status& status) { return status ? "" : status.error().text(); }

// A fixed time in milliseconds that the pinned clock returns; kDay below is 24 * 60 * 60 * 1000
// milliseconds.
constexpr int64_t kNow = 1700000000000;
constexpr int64_t kDay = 86400000;

class ClipsTest : public ::testing::Test {
 protected:
  // The statics are raw pointers because they must outlive every test; the recovery string is kept
  // for the tests that unlock again after Lock.
  static void SetUpTestSuite() {
    dir_ = new TempDir();
    testing::CreatedVault created = CreateVault(dir_->path());
    recovery_ = new std::string(created.recovery);
    vault_ = created.vault.release();
  }
  // The vault is released before the directory that holds it.
  static void TearDownTestSuite() {
    delete vault_;
    delete recovery_;
    delete dir_;
  }
  // Every test starts from an empty library, even though the vault and its keys are shared.
  void SetUp() override {
    ASSERT_TRUE(ResetLibrary(v()).has_value());
    SetClockForTesting([] { return kNow; });
  }
  // An empty function restores the real clock for whatever runs next.
  void TearDown() override { SetClockForTesting({}); }

  static Vault& v() { return *vault_; }
  // A text capture with no html and no capture context; it assumes the add succeeds.
  static json::Value Add(std::string_view text) { return AddText(v(), text, "", std::nullopt).value(); }
  static std::string IdOf(const json::Value& clip) { return clip.Find("id")->as_string(); }
  // Ids listed for the filters, in order.
  static std::vector<std::string> Listed(std::string_view query, std::string_view kind = "",
                                         std::string_view group = "", bool favourites = false) {
    // Ids come back in list order, newest first.
    const std::vector<json::Value> clips = List(v(), query, kind, group, favourites).value();
    std::vector<std::string> ids;
    for (const json::Value& clip : clips) ids.push_back(IdOf(clip));
    return ids;
  }

  static TempDir* dir_;
  static std::string* recovery_;
  static Vault* vault_;
};
TempDir* ClipsTest::dir_ = nullptr;
std::string* ClipsTest::recovery_ = nullptr;
Vault* ClipsTest::vault_ = nullptr;

TEST_F(ClipsTest, AddTextBuildsTheRecord) {
  const json::Value clip = AddText(v(), "first line\r\nsecond", "<b>x</b>", std::nullopt).value();
  const State state = v().Snapshot().value();
  EXPECT_EQ(testing::StoredRecord(state, IdOf(clip)), clip);
  EXPECT_EQ(clip.Find("type")->as_string(), "text");
  // The title is cut at '\n' only, so the '\r' of a CRLF line end stays in it.
  EXPECT_EQ(clip.Find("title")->as_string(), "first line\r");
  EXPECT_EQ(clip.Find("html")->as_string(), "<b>x</b>");
  // Numbers are compared by their JSON text, so 1700000000000 must come back exactly.
  EXPECT_EQ(clip.Find("created")->as_number().text, std::to_string(kNow));
  EXPECT_EQ(clip.Find("sourceDevice")->as_string(), state.device_id);
  EXPECT_EQ(clip.Find("author")->as_string(), state.device_id);
  EXPECT_EQ(clip.Find("version")->as_number().text, "1");
  EXPECT_EQ(clip.Find("sourceApp")->as_string(), "");
  EXPECT_FALSE(clip.Find("favourite")->as_bool());
  EXPECT_EQ(clip.Find("group")->as_string(), "");
  // Without html the field is absent, not empty; this add makes the second outbox operation.
  EXPECT_EQ(Add("plain").Find("html"), nullptr);
  const auto ops = OutboxOperations(v(), v());
  // One upsert for each of the two adds, in order of capture.
  ASSERT_EQ(ops.size(), 2u);
  EXPECT_EQ(ops[0].kind, "upsert");
  EXPECT_EQ(ops[0].clip, clip);
}

TEST_F(ClipsTest, AddTextLimitsAndLinks) {
  // Exactly 32768 bytes (32 KiB) of text is accepted.
  EXPECT_TRUE(AddText(v(), std::string(32768, 'a'), "", std::nullopt).has_value());
  // Text and html count together: 32000 + 769 = 32769 bytes, one over the limit.
  EXPECT_EQ(AddText(v(), std::string(32000, 'a'), std::string(769, 'h'), std::nullopt).error().text(),
            "text must be nonempty and at most 32 KiB");
  // Html alone is refused; the text itself must be nonempty.
  EXPECT_EQ(AddText(v(), "", "<p></p>", std::nullopt).error().text(), "text must be nonempty and at most 32 KiB");
  const struct {
    std::string text;
    std::string type;
  } cases[] = {
      {"https://example.com/docs?q=1", "link"},
      {"https://example.com/docs\nand more", "text"},
      {"12:30", "text"},
      {"todo: buy milk", "link"},
      {"just words", "text"},
  };
  for (const auto& c : cases) EXPECT_EQ(Add(c.text).Find("type")->as_string(), c.type) << c.text;
}

TEST_F(ClipsTest, RefusedCaptureLeavesNoTrace) {
  json::Object config;
  // The first rule puts every capture in "New"; the second asks for confirmation of captures from
  // com.chat.
  config.emplace("captureRules", J(R"([{"id":"g","enabled":true,"action":"group","group":"New"},
                                       {"id":"c","enabled":true,"app":"com.chat","action":"confirm"}])"));
  ASSERT_TRUE(v().UpdateConfig(config).has_value());
  Add("before");
  // The canonical state before the refused capture, taken to show that no version, packet or group
  // is left behind.
  const std::string before = Canonical(v().Snapshot().value());
  CaptureContext context;
  context.source_app = "com.chat";
  const auto refused = AddText(v(), "hi", "", context);
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(refused.error().Is(ErrCaptureConfirmation()));
  // A refused capture leaves the state byte-for-byte unchanged.
  EXPECT_EQ(Canonical(v().Snapshot().value()), before);
  context.confirm = true;
  // Once confirmed, the same capture passes, and the group rule still applies.
  EXPECT_EQ(AddText(v(), "hi", "", context)->Find("group")->as_string(), "New");
}

TEST_F(ClipsTest, ListSearchesAndOrders) {
  SetClockForTesting([] { return kNow; });
  const std::string a = IdOf(Add("Alpha notes"));
  const std::string b = IdOf(Add("ÄRGER und Ärger"));
  // c is one millisecond newer, so it heads the list.
  SetClockForTesting([] { return kNow + 1; });
  const std::string c = IdOf(Add("https://example.com"));
  // Created at 5, so it sorts near the end; it is found by its OCR text and its name as well as
  // its type.
  ASSERT_TRUE(PutClip(v(), J(R"({"id":"img","type":"image","created":5,"ocrText":"Receipt ABC","name":"scan.png"})")).has_value());
  // A tombstone matching "alpha" must never be listed.
  ASSERT_TRUE(PutClip(v(), J(R"({"id":"gone","type":"text","text":"alpha","deleted":true,"created":9})")).has_value());
  // A record with no type still lists; it is the oldest, created at 1.
  ASSERT_TRUE(PutClip(v(), J(R"({"id":"t2","text":"x","title":"y","created":1})")).has_value());
  ASSERT_TRUE(SetGroup(v(), a, "Project Zeta").has_value());
  ASSERT_TRUE(SetFavourite(v(), b, true).has_value());

  // a and b share kNow, so the larger id comes first.
  const std::string same_time_first = std::max(a, b);
  const std::string same_time_second = std::min(a, b);
  // The order is c (kNow+1), then a and b, then img (5) and t2 (1); "gone" is left out.
  EXPECT_EQ(Listed(""), (std::vector<std::string>{c, same_time_first, same_time_second, "img", "t2"}));
  // The query and the stored texts are compared in lower case, so "abc" finds "Receipt ABC".
  EXPECT_EQ(Listed("abc"), std::vector<std::string>{"img"});
  EXPECT_EQ(Listed("SCAN.PNG"), std::vector<std::string>{"img"});
  EXPECT_EQ(Listed("zeta"), std::vector<std::string>{a});
  // Case folding covers Ä as well as ASCII.
  EXPECT_EQ(Listed("ärger und äRGER"), std::vector<std::string>{b});
  // As these two lines show, "x y" spans the text "x" and the title "y", but a trailing space
  // matches nothing.
  EXPECT_EQ(Listed("x y"), std::vector<std::string>{"t2"});
  EXPECT_EQ(Listed("x y "), std::vector<std::string>{});
  EXPECT_EQ(Listed("alpha"), std::vector<std::string>{a});
  EXPECT_EQ(Listed("", "link"), std::vector<std::string>{c});
  // The group filter compares the full name, unlike the query.
  EXPECT_EQ(Listed("", "", "Project Zeta"), std::vector<std::string>{a});
  EXPECT_EQ(Listed("", "", "", true), std::vector<std::string>{b});
}

// A window of the listing is the same slice of the same order, whatever the
// window; the total counts every match.
TEST_F(ClipsTest, ListRangeIsASliceOfTheListing) {
  // i % 3 gives seven notes only three created times, so most of the order rests on the id
  // tie-break.
  for (int i = 0; i < 7; ++i) {
    SetClockForTesting([i] { return kNow + i % 3; });
    Add("note " + std::to_string(i));
  }
  // A tombstone matching "note" must not count in the total.
  ASSERT_TRUE(PutClip(v(), J(R"({"id":"gone","type":"text","text":"note","deleted":true,"created":9})")).has_value());
  const std::vector<std::string> all = Listed("note");
  ASSERT_EQ(all.size(), 7u);
  // Windows cover offsets inside, at and past the end, a zero limit and SIZE_MAX, where start +
  // limit would overflow without clamping. For {5, 10}: start 5, end 5 + min(10, 2) = 7, two ids.
  // For {100, 5}: start clamps to 7, giving none.
  const std::pair<size_t, size_t> windows[] = {{0, 3}, {2, 3}, {5, 10}, {7, 1}, {100, 5}, {0, 0}, {0, SIZE_MAX}};
  for (const auto& [offset, limit] : windows) {
    SCOPED_TRACE(::testing::Message() << offset << "+" << limit);
    const ListWindow window = ListRange(v(), "note", "", "", false, offset, limit).value();
    // The total counts every match, whatever the window.
    EXPECT_EQ(window.total, all.size());
    const size_t start = std::min(offset, all.size());
    // The same clamping the listing applies, so the expected slice never runs past the end.
    const size_t end = start + std::min(limit, all.size() - start);
    std::vector<std::string> ids;
    for (const json::Value& clip : window.records) ids.push_back(IdOf(clip));
    EXPECT_EQ(ids, std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(start),
                                            all.begin() + static_cast<std::ptrdiff_t>(end)));
  }
}

// Search texts are kept between queries; each way a record can change must
// reach them.
TEST_F(ClipsTest, SearchFollowsEveryChange) {
  using Ids = std::vector<std::string>;
  const std::string id = IdOf(Add("first draft"));
  EXPECT_EQ(Listed("draft"), Ids{id});

  // A group name is part of the search text.
  ASSERT_TRUE(SetGroup(v(), id, "Quarterly").has_value());
  EXPECT_EQ(Listed("quarterly"), Ids{id});

  json::Value remote = Find(v(), id).value();
  remote.Set("text", "final copy");
  remote.Set("title", "final copy");
  // Version 100 is far above the local count, so the remote copy wins.
  remote.Set("version", 100);
  remote.Set("author", "peer");
  ASSERT_TRUE(ApplyRemote(v(), Operation{"upsert", remote}, 1).has_value());
  EXPECT_EQ(Listed("draft"), Ids{});
  EXPECT_EQ(Listed("final"), Ids{id});
  const std::string other = IdOf(Add("final notes"));
  EXPECT_EQ(Listed("final").size(), 2u);
  // Deleting makes the record a tombstone, which drops it from the search.
  ASSERT_TRUE(Delete(v(), other).has_value());
  EXPECT_EQ(Listed("final"), Ids{id});

  // The mutation writes a record and then fails; its write, and the text it would add to the
  // search, must roll back.
  const Status refused = v().mutate([&](State& state) -> Status {
    RETURN_IF_ERROR(state.PutClip(id, J(R"({"id":"phantom","text":"phantom"})")));
    return Fail("refused");
  });
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(Listed("phantom"), Ids{});
  // The record written under id before the failure is gone again, so the old text still matches.
  EXPECT_EQ(Listed("final"), Ids{id});

  // Lock and unlock make the view afresh, and it must still hold the changed text.
  v().Lock();
  ASSERT_TRUE(v().Unlock(*recovery_, true).has_value());
  EXPECT_EQ(Listed("final"), Ids{id});
  // Reset empties the library and the search with it.
  ASSERT_TRUE(ResetLibrary(v()).has_value());
  EXPECT_EQ(Listed("final"), Ids{});
}

// A view made afresh over a library large enough to be made in parts, in
// room made for it while the key was derived (after an unlock that failed
// and let its room go): every record is found once, tombstones at both
// ends and in the middle are not.
TEST_F(ClipsTest, SearchViewMadeInPartsHoldsEveryRecordOnce) {
  // 2 * 4096 + 3 = 8195 records.
  constexpr size_t kCount = 2 * 4096 + 3;
  const auto id_of = [](size_t i) {
    const std::string digits = std::to_string(i);
    // Ids are zero-padded to five digits, so string order matches numeric order: id_of(7) is
    // "c00007".
    return "c" + std::string(5 - digits.size(), '0') + digits;
  };
  // Tombstones at the first, middle (4097) and last (8194) positions.
  const std::vector<size_t> tombstones{0, kCount / 2, kCount - 1};
  // Enough text that the state takes more than a megabyte.
  const std::string padding(200, 'p');
  ASSERT_TRUE(v().mutate([&](State& state) -> Status {
                   for (size_t i = 0; i < kCount; ++i) {
                     json::Value record = json::Object{{"id", id_of(i)},
                                                       {"type", "text"},
                                                       {"text", "Item mark" + std::to_string(i) + "x " + padding},
                                                       {"created", static_cast<int64_t>(i)}};
                     if (std::ranges::find(tombstones, i) != tombstones.end()) record.Set("deleted", true);
                     RETURN_IF_ERROR(state.PutClip(id_of(i), record));
                   }
                   return {};
                 })
                  .has_value());
  // Locking and unlocking starts a new lineage, so the next query makes the view afresh.
  v().Lock();
  // The failed unlock comes first, as the comment above the test describes.
  ASSERT_FALSE(v().Unlock("not the passphrase", false).has_value());
  ASSERT_TRUE(v().Unlock(*recovery_, true).has_value());
  // 8195 - 3 = 8192 live records.
  EXPECT_EQ(Listed("item").size(), kCount - tombstones.size());
  // The neighbours of each tombstone must each be found exactly once.
  for (const size_t i : {size_t{1}, kCount / 2 - 1, kCount / 2 + 1, kCount - 2}) {
    EXPECT_EQ(Listed("mark" + std::to_string(i) + "x"), std::vector<std::string>{id_of(i)}) << i;
  }
  for (const size_t i : tombstones) EXPECT_TRUE(Listed("mark" + std::to_string(i) + "x").empty()) << i;
}

// Letters whose lowercase takes more bytes (U+023A, two bytes, lowercases
// to U+2C65, three) make search texts longer than the records they come
// from; the view must still hold every text where its entry points.
TEST_F(ClipsTest, SearchTextsLongerThanTheirRecords) {
  // 300 copies of the two-byte letter make 600 bytes; their lowercase form below takes 900, so
  // each search text is 300 bytes longer than its record.
  std::string grows;
  for (int i = 0; i < 300; ++i) grows += "\xC8\xBA";
  std::string lowered;
  for (int i = 0; i < 300; ++i) lowered += "\xE2\xB1\xA5";
  // Plain notes before and after the growing ones check that the extra bytes do not shift other
  // entries.
  const std::string first = IdOf(Add("first plain note"));
  std::vector<std::string> growing;
  for (int i = 0; i < 8; ++i) growing.push_back(IdOf(Add(grows + " mark" + std::to_string(i))));
  const std::string last = IdOf(Add("last plain note"));
  // Lock and unlock so the view is made afresh from these records.
  v().Lock();
  ASSERT_TRUE(v().Unlock(*recovery_, true).has_value());
  EXPECT_EQ(Listed("first plain"), std::vector<std::string>{first});
  EXPECT_EQ(Listed("last plain"), std::vector<std::string>{last});
  for (int i = 0; i < 8; ++i) {
    // The query holds the lowercase form, since queries and texts are compared in lower case.
    EXPECT_EQ(Listed(lowered + " mark" + std::to_string(i)), std::vector<std::string>{growing[i]}) << i;
  }
}

TEST_F(ClipsTest, FindAndFavourites) {
  const std::string id = IdOf(Add("x"));
  EXPECT_EQ(Find(v(), "missing").error().text(), "clip not found");
  // Favourite toggles; a second call turns it off again.
  ASSERT_TRUE(Favourite(v(), id).has_value());
  EXPECT_TRUE(Find(v(), id)->Find("favourite")->as_bool());
  ASSERT_TRUE(Favourite(v(), id).has_value());
  EXPECT_FALSE(Find(v(), id)->Find("favourite")->as_bool());
  ASSERT_TRUE(SetFavourite(v(), id, true).has_value());
  const json::Value clip = Find(v(), id).value();
  // One version for the add and one for each of the three edits, including a SetFavourite that
  // leaves the value true.
  EXPECT_EQ(clip.Find("version")->as_number().text, "4");
  // Each edit queues the edited record as the newest outbox operation.
  EXPECT_EQ(OutboxOperations(v(), v()).back().clip, clip);
  EXPECT_EQ(Error(Favourite(v(), "missing")), "clip not found");
  // A record whose favourite is not a boolean counts as not favourite.
  ASSERT_TRUE(PutClip(v(), J(R"({"id":"odd","favourite":"yes"})")).has_value());
  // "yes" is not a boolean, so it counts as false and the toggle makes it true.
  ASSERT_TRUE(Favourite(v(), "odd").has_value());
  EXPECT_TRUE(Find(v(), "odd")->Find("favourite")->as_bool());
}

TEST_F(ClipsTest, Groups) {
  const std::string id = IdOf(Add("x"));
  std::string chinese;
  // 80 CJK characters take 240 bytes; the limit counts characters, so this is accepted.
  for (int i = 0; i < 80; ++i) chinese += "组";
  const struct {
    std::string name;
    std::string error;
  } cases[] = {
      {"   ", "group must contain 1 to 80 characters"},
      {std::string(81, 'g'), "group must contain 1 to 80 characters"},
      {chinese, ""},
      {" Work ", ""},
      {"", ""},
  };
  // All cases go to one clip in order; the last one clears its group.
  for (const auto& c : cases) EXPECT_EQ(Error(SetGroup(v(), id, c.name)), c.error) << c.name;
  EXPECT_EQ(Find(v(), id)->Find("group")->as_string(), "");
  // Clearing the group keeps the names already used, in first-use order and with spaces as given.
  EXPECT_EQ(v().Snapshot()->groups(), (std::vector<std::string>{chinese, " Work "}));
  EXPECT_EQ(Error(SetGroup(v(), "missing", "g")), "clip not found");

  // Names used only by clips have no record until EnsureGroupsSynced.
  EXPECT_FALSE(v().Snapshot()->clips().contains("group_" + Sha256Hex(" Work ")));
  // AddGroup refuses a name already in the list, even one that has no record yet.
  EXPECT_EQ(Error(AddGroup(v(), " Work ")), "group already exists");
  EXPECT_EQ(Error(AddGroup(v(), "")), "group must contain 1 to 80 characters");
  ASSERT_TRUE(AddGroup(v(), "Home").has_value());
  const json::Value home = testing::StoredRecord(*v().Snapshot(), "group_" + Sha256Hex("Home"));
  EXPECT_EQ(home.Find("type")->as_string(), "group");
  EXPECT_EQ(home.Find("group")->as_string(), "Home");
  // A group record is a tombstone carrying the name, queued as a delete operation.
  EXPECT_TRUE(home.Find("deleted")->as_bool());
  EXPECT_EQ(OutboxOperations(v(), v()).back().kind, "delete");
  // Listings skip the group record, so only the single text clip is listed.
  EXPECT_EQ(List(v(), "", "", "", false)->size(), 1u);

  // Records are made for the names used only by clips.
  ASSERT_TRUE(EnsureGroupsSynced(v()).has_value());
  const State synced = v().Snapshot().value();
  EXPECT_TRUE(synced.clips().contains("group_" + Sha256Hex(" Work ")));
  EXPECT_TRUE(synced.clips().contains("group_" + Sha256Hex(chinese)));
  // A second call finds every name recorded and changes nothing.
  ASSERT_TRUE(EnsureGroupsSynced(v()).has_value());
  EXPECT_EQ(Canonical(v().Snapshot().value()), Canonical(synced));
}

TEST_F(ClipsTest, RecognisedText) {
  const std::string text_id = IdOf(Add("x"));
  ASSERT_TRUE(PutClip(v(), J(R"({"id":"img","type":"image","version":1})")).has_value());
  // The type is checked before the size.
  EXPECT_EQ(Error(SetOCR(v(), text_id, "t")), "OCR requires an image");
  // 16001 bytes is one over the limit; 16000 is accepted below.
  EXPECT_EQ(Error(SetOCR(v(), "img", std::string(16001, 'o'))), "OCR text too large");
  EXPECT_EQ(Error(SetOCR(v(), "missing", "t")), "clip not found");
  // Empty text is accepted and still marks recognition complete.
  ASSERT_TRUE(SetOCR(v(), "img", "").has_value());
  const json::Value image = Find(v(), "img").value();
  EXPECT_EQ(image.Find("ocrText")->as_string(), "");
  EXPECT_TRUE(image.Find("ocrComplete")->as_bool());
  ASSERT_TRUE(SetOCR(v(), "img", std::string(16000, 'o')).has_value());
}

TEST_F(ClipsTest, DeleteDropsUnsentPackets) {
  const std::string kept = IdOf(Add("keep"));
  const std::string id = IdOf(Add("secret"));
  // The favourite edit queues a second unsent packet for the same record.
  ASSERT_TRUE(SetFavourite(v(), id, true).has_value());
  ASSERT_TRUE(Delete(v(), id).has_value());
  const auto ops = OutboxOperations(v(), v());
  // Both packets of the deleted record are dropped, which leaves kept's upsert and the delete.
  ASSERT_EQ(ops.size(), 2u);
  EXPECT_EQ(ops[0].clip.Find("id")->as_string(), kept);
  EXPECT_EQ(ops[1].kind, "delete");
  const json::Value tombstone = testing::StoredRecord(*v().Snapshot(), id);
  EXPECT_EQ(tombstone, ops[1].clip);
  // A tombstone holds only id, deleted, version and author.
  EXPECT_EQ(tombstone.as_object().size(), 4u);
  EXPECT_EQ(Find(v(), id).error().text(), "clip not found");

  // A 128-character id never stored still gets a tombstone.
  const std::string unused(128, 'u');
  ASSERT_TRUE(Delete(v(), unused).has_value());
  EXPECT_TRUE(testing::StoredRecord(*v().Snapshot(), unused).Find("deleted")->as_bool());
  // Kept's upsert and the two deletes are pending.
  EXPECT_EQ(v().Pending()->size(), 3u);
  // Ids with a dot, or longer than 128 characters, are refused.
  EXPECT_EQ(Error(Delete(v(), "a.b")), "invalid clip id");
  EXPECT_EQ(Error(Delete(v(), std::string(129, 'u'))), "invalid clip id");
}

TEST_F(ClipsTest, DeleteExpiredByRetention) {
  const auto put = [](const std::string& id, int64_t age_days, std::string_view group, bool favourite) {
    json::Value clip = J(R"({"type":"text","version":1,"author":"x"})");
    clip.Set("id", id);
    // The extra millisecond makes each clip just older than its whole-day age; work8, with a 7-day
    // period, gives kNow - 8*kDay - 1 < kNow - 7*kDay.
    clip.Set("created", kNow - age_days * kDay - 1);
    clip.Set("group", group);
    clip.Set("favourite", favourite);
    ASSERT_TRUE(PutClip(v(), clip).has_value());
  };
  const auto live = [] {
    std::vector<std::string> ids = Listed("");
    std::sort(ids.begin(), ids.end());
    return ids;
  };
  put("work8", 8, "work", false);
  put("work6", 6, "work", false);
  put("home8", 8, "home", false);
  put("home30", 30, "home", false);
  // Favourites never expire, whatever their age.
  put("fav", 400, "work", true);

  // Without retentionDays, nothing expires.
  EXPECT_EQ(DeleteExpired(v()).value(), 0);  // no settings: nothing expires
  json::Object config;
  config.emplace("retentionDays", json::Value(30));
  // 1.5 is not whole, so home falls back to 30 days.
  config.emplace("groupRetention", J(R"({"work":7,"home":1.5})"));
  ASSERT_TRUE(v().UpdateConfig(config).has_value());
  // work8 (over 7 days) and home30 (30 days and 1 ms) expire; work6, home8 and fav stay.
  EXPECT_EQ(DeleteExpired(v()).value(), 2);
  EXPECT_EQ(live(), (std::vector<std::string>{"fav", "home8", "work6"}));

  // A group period longer than the general one is ignored, so home31 still expires under 30 days.
  config["groupRetention"] = J(R"({"home":90})");
  ASSERT_TRUE(v().UpdateConfig(config).has_value());
  put("home31", 31, "home", false);
  EXPECT_EQ(DeleteExpired(v()).value(), 1);

  // 0 turns off the general limit, leaving work's 5 days alone: work6 expires.
  config["retentionDays"] = json::Value(0);
  config["groupRetention"] = J(R"({"work":5})");
  ASSERT_TRUE(v().UpdateConfig(config).has_value());
  EXPECT_EQ(DeleteExpired(v()).value(), 1);
  EXPECT_EQ(live(), (std::vector<std::string>{"fav", "home8"}));

  // One over the largest allowed value is refused before any clip changes.
  config["retentionDays"] = json::Value(36501);
  ASSERT_TRUE(v().UpdateConfig(config).has_value());
  const std::string before = Canonical(v().Snapshot().value());
  EXPECT_EQ(DeleteExpired(v()).error().text(), "invalid retention period");
  EXPECT_EQ(Canonical(v().Snapshot().value()), before);
}

TEST_F(ClipsTest, LockedVaultRefusesEverything) {
  TempDir dir;
  // A new vault that was never unlocked.
  auto locked = Vault::NewVault(dir.path());
  const std::string message = "vault is locked";
  EXPECT_EQ(AddText(*locked, "x", "", std::nullopt).error().text(), message);
  EXPECT_EQ(List(*locked, "", "", "", false).error().text(), message);
  EXPECT_EQ(Find(*locked, "x").error().text(), message);
  EXPECT_EQ(Error(Favourite(*locked, "x")), message);
  EXPECT_EQ(Error(SetFavourite(*locked, "x", true)), message);
  EXPECT_EQ(Error(SetGroup(*locked, "x", "g")), message);
  EXPECT_EQ(Error(AddGroup(*locked, "g")), message);
  EXPECT_EQ(Error(SetOCR(*locked, "x", "t")), message);
  EXPECT_EQ(Error(EnsureGroupsSynced(*locked)), message);
  EXPECT_EQ(Error(Delete(*locked, "x")), message);
  EXPECT_EQ(DeleteExpired(*locked).error().text(), message);
  EXPECT_EQ(Error(ApplyRemote(*locked, Operation{"upsert", J(R"({"id":"x","version":1,"author":"a"})")}, 1)), message);
  EXPECT_EQ(Error(Acknowledge(*locked, "p")), message);
  EXPECT_EQ(DecodeOperation(*locked, Packet()).error().text(), message);
}

}  // namespace
}  // namespace qb::core
