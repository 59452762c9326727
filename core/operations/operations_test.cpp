/*
 * Tests the operation log on two devices of one vault: local changes queue sealed packets, remote
 * operations are checked before they touch the state, and merges follow the tombstone, version and
 * author order. They also cover the logical clock rising and stopping at its limit, device labels
 * and group rules on merge, and batches that save every row before a failure. One device pair is
 * built for the whole suite, and both libraries are reset before each test with the clock override
 * cleared. Most tests compare the canonical state text before and after a call to show that a
 * refused change leaves nothing behind.
 */
#include <gtest/gtest.h>

#include <limits>

#include "base/clock.h"
#include "base/json/reader.h"
#include "base/json/writer.h"
#include "base/random.h"
#include "base/sha256.h"
#include "core/clips/clips.h"
#include "core/crypto/crypto.h"
#include "core/model/outbox.h"
#include "core/model/steps.h"
#include "core/operations/operations.h"
#include "core/operations/testing/single_operations.h"
#include "core/vault/testing/vault_fixture.h"

namespace qb::core {
namespace {

using testing::Acknowledge;
using testing::ApplyRemote;
using testing::DevicePair;
using testing::MakeDevicePair;
using testing::OutboxOperations;
using testing::PutClip;
using testing::ResetLibrary;

// Parses a JSON literal of the test and takes the value without checking for an error.
json::Value J(std::string_view text) { return json::Parse(text).value(); }

Operation Op(std::string kind, std::string_view clip) { return Operation{std::move(kind), J(clip)}; }

// The error text of a change, or "ok".
std::string Outcome(const Status& status) { return status ? "ok" : status.error().text(); }

// The state's whole JSON text; equal texts before and after a call show that the call changed
// nothing at all.
std::string Canonical(const State& state) {
  std::string out;
  EXPECT_TRUE(state.AppendJson(out).has_value());
  return out;
}

// A label record of a device with an alias, as a "delete" operation.
Operation Label(const std::string& device, std::string_view alias, int64_t version, std::string author = "peer") {
  json::Value clip = json::Value::EmptyObject();
  // The id is derived from the device name, so every label of one device competes as the same
  // record.
  clip.Set("id", deviceLabelID(device));
  clip.Set("type", "deviceLabel");
  clip.Set("targetDevice", device);
  clip.Set("deviceAlias", alias);
  // Labels travel only as deleted records; CheckRemote refuses one that arrives as an upsert.
  clip.Set("deleted", true);
  clip.Set("version", version);
  clip.Set("author", std::move(author));
  return Operation{"delete", std::move(clip)};
}

class OperationsTest : public ::testing::Test {
 protected:
  // Built once and shared by every test of the suite; SetUp empties both libraries instead of
  // making new devices.
  static void SetUpTestSuite() { pair_ = MakeDevicePair().release(); }
  static void TearDownTestSuite() { delete pair_; }
  void SetUp() override {
    ASSERT_TRUE(ResetLibrary(a()).has_value());
    ASSERT_TRUE(ResetLibrary(b()).has_value());
    // Clears any clock override a previous test left behind.
    SetClockForTesting({});
  }
  void TearDown() override { SetClockForTesting({}); }

  static Vault& a() { return *pair_->first; }
  static Vault& b() { return *pair_->second; }

  static DevicePair* pair_;
};
DevicePair* OperationsTest::pair_ = nullptr;

TEST_F(OperationsTest, LocalChangesQueueSealedPackets) {
  const json::Value clip = AddText(a(), "hello", "", std::nullopt).value();
  const State state = a().Snapshot().value();
  ASSERT_EQ(state.outbox().size(), 1u);
  const Packet& packet = state.outbox()[0];
  EXPECT_EQ(packet.device_id, state.device_id);
  // After a reset, the first change gives epoch 1 and sequence 1, and the state's own sequence
  // counter matches.
  EXPECT_EQ(packet.epoch, 1);
  EXPECT_EQ(packet.sequence, 1);
  EXPECT_EQ(state.sequence(), 1);
  EXPECT_TRUE(packet.asset_ids.empty());
  EXPECT_TRUE(packet.signature.empty());
  EXPECT_EQ(state.activity().as_array().size(), 1u);
  EXPECT_EQ(state.activity().as_array()[0].Find("kind")->as_string(), "upsert");

  // The other device of the vault opens it; the packet is bound to its id.
  const Operation op = DecodeOperation(b(), packet).value();
  EXPECT_EQ(op.kind, "upsert");
  EXPECT_EQ(op.clip, clip);
  const auto cipher = J(packet.cipher);
  EXPECT_NE(cipher.Find("payload"), nullptr);
  EXPECT_NE(cipher.Find("wrapped"), nullptr);
  Packet moved = packet;
  // The same cipher under another packet id fails to decode, so a sealed packet is tied to the id
  // it was made with.
  moved.id = "another-id";
  EXPECT_FALSE(DecodeOperation(b(), moved).has_value());
  // An oversized cipher gets its own error text, distinct from the failure of a wrong id.
  moved.cipher = std::string(131073, ' ');
  EXPECT_EQ(DecodeOperation(b(), moved).error().text(), "operation too large");
}

TEST_F(OperationsTest, OversizedPacketFailsWithoutTrace) {
  // 90,000 bytes of text seal to more than 100,000 bytes of cipher text.
  json::Value big = J(R"({"id":"big","type":"text","version":1,"author":"x"})");
  big.Set("text", std::string(90000, 'a'));
  // PutClip stores the big record directly, so only the favourite change has to be sealed, and
  // that seal is what goes over the limit.
  ASSERT_TRUE(PutClip(a(), big).has_value());
  const std::string before = Canonical(a().Snapshot().value());
  const Status refused = SetFavourite(a(), "big", true);
  EXPECT_EQ(refused.error().text(),
            "encrypted operation exceeds sync limit; shorten the content or import it as a file");
  EXPECT_TRUE(refused.error().Is(ErrSyncLimit()));
  // No version tick, outbox entry or activity survives the refusal.
  EXPECT_EQ(Canonical(a().Snapshot().value()), before);
}

TEST_F(OperationsTest, RemoteOperationsAreCheckedBeforeTheyTouchTheState) {
  const struct {
    Operation op;
    std::string error;
  } cases[] = {
      {Op("upsert", R"({"id":"a/b","version":1,"author":"d"})"), "invalid remote operation"},
      {Op("upsert", R"({"version":1,"author":"d"})"), "invalid remote operation"},
      {Op("upsert", R"({"id":"x","version":-1,"author":"d"})"), "invalid remote operation"},
      {Op("upsert", R"({"id":"x","version":1,"author":""})"), "invalid remote operation"},
      {Op("upsert", R"({"id":"x","version":1,"author":7})"), "invalid remote operation"},
      {Op("move", R"({"id":"x","version":1,"author":"d"})"), "invalid remote operation"},
      {Op("delete", R"({"id":"x","version":1,"author":"d"})"), "invalid tombstone"},
      {Op("delete", R"({"id":"x","version":1,"author":"d","deleted":"true"})"), "invalid tombstone"},
      {Operation{"upsert", Label("dev", "n", 1).clip}, "invalid device label"},
      {Operation{"delete", J(R"({"id":"device_label_00","type":"deviceLabel","targetDevice":"dev",)"
                             R"("deleted":true,"version":1,"author":"d"})")},
       "invalid device label"},
      {Label("dev", std::string(81, 'n'), 1), "invalid device label"},
      {Label("dev", "tab\there", 1), "invalid device label"},
      {Label("dev", "c1\xC2\x85", 1), "invalid device label"},
      {Label("a.b", "n", 1), "invalid device label"},
      {Operation{"upsert", json::Value("not a record")}, "invalid remote operation"},
  };
  // One record is merged first at cursor 5 so the state is not empty; every refused case below
  // passes cursor 99, and the unchanged text shows the cursor did not move either.
  ASSERT_TRUE(ApplyRemote(a(), Op("upsert", R"({"id":"seen","version":3,"author":"d"})"), 5).has_value());
  const std::string before = Canonical(a().Snapshot().value());
  for (const auto& c : cases) {
    // Cases cover a slash in the id, a missing id, a negative version, an empty or non-string
    // author, an unknown kind, tombstones without a true "deleted", malformed labels, and a clip
    // that is not an object.
    EXPECT_EQ(ApplyRemote(a(), c.op, 99).error().text(), c.error) << json::Marshal(c.op.clip).value_or("?");
  }
  EXPECT_EQ(Canonical(a().Snapshot().value()), before);
  // 80 characters is accepted where 81 was refused, which fixes the boundary of the alias length.
  EXPECT_TRUE(ApplyRemote(a(), Label("dev", std::string(80, 'n'), 1), 6).has_value());
}

TEST_F(OperationsTest, MergeRules) {
  const struct {
    std::string name;
    std::string held;  // "" for no record
    Operation incoming;
    std::string kept_author;
  } cases[] = {
      {"new record", "", Op("upsert", R"({"id":"r","version":7,"author":"m"})"), "m"},
      {"higher version", R"({"id":"r","version":6,"author":"z"})", Op("upsert", R"({"id":"r","version":7,"author":"m"})"), "m"},
      {"lower version", R"({"id":"r","version":8,"author":"a"})", Op("upsert", R"({"id":"r","version":7,"author":"m"})"), "a"},
      {"same version, greater author", R"({"id":"r","version":7,"author":"l"})", Op("upsert", R"({"id":"r","version":7,"author":"m"})"), "m"},
      {"same version, smaller author", R"({"id":"r","version":7,"author":"n"})", Op("upsert", R"({"id":"r","version":7,"author":"m"})"), "n"},
      {"tombstone beats newer live", R"({"id":"r","version":9,"author":"a"})", Op("delete", R"({"id":"r","version":2,"author":"m","deleted":true})"), "m"},
      {"tombstones are final", R"({"id":"r","version":3,"author":"a","deleted":true})", Op("upsert", R"({"id":"r","version":100,"author":"m","group":"g"})"), "a"},
      {"later tombstone wins", R"({"id":"r","version":3,"author":"a","deleted":true})", Op("delete", R"({"id":"r","version":4,"author":"m","deleted":true})"), "m"},
      {"earlier tombstone loses", R"({"id":"r","version":5,"author":"a","deleted":true})", Op("delete", R"({"id":"r","version":4,"author":"m","deleted":true})"), "a"},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(ResetLibrary(a()).has_value());
    // An empty held record means nothing is stored, the is_new path on which the incoming record
    // always wins.
    if (!c.held.empty()) {
      ASSERT_TRUE(PutClip(a(), J(c.held)).has_value());
    }
    // Every case merges at cursor 42; the cursor is set whether the incoming record wins or loses.
    ASSERT_TRUE(ApplyRemote(a(), c.incoming, 42).has_value()) << c.name;
    const State state = a().Snapshot().value();
    EXPECT_EQ(testing::StoredRecord(state, "r").Find("author")->as_string(), c.kept_author) << c.name;
    EXPECT_EQ(state.cursor(), 42) << c.name;
    // Every incoming record is by "m", so a kept "m" means the incoming record won; only a win
    // notes activity.
    const bool won = c.kept_author == "m";
    EXPECT_EQ(state.activity().as_array().size(), won ? 1u : 0u) << c.name;
  }
  // The stale upsert onto a tombstone still spreads its group name.
  EXPECT_EQ(a().Snapshot()->groups(), std::vector<std::string>{});
  ASSERT_TRUE(ResetLibrary(a()).has_value());
  ASSERT_TRUE(PutClip(a(), J(R"({"id":"r","version":3,"author":"a","deleted":true})")).has_value());
  // Version 100 loses to the tombstone, yet the losing path still calls addGroup, so "g" enters
  // the group list.
  ASSERT_TRUE(ApplyRemote(a(), Op("upsert", R"({"id":"r","version":100,"author":"m","group":"g"})"), 1).has_value());
  EXPECT_EQ(a().Snapshot()->groups(), std::vector<std::string>{"g"});
}

TEST_F(OperationsTest, RemoteVersionsRaiseTheClock) {
  // Version 50 raises the reset clock to 50.
  ASSERT_TRUE(ApplyRemote(a(), Op("upsert", R"({"id":"r","type":"text","version":50,"author":"m"})"), 1).has_value());
  EXPECT_EQ(a().Snapshot()->clock(), 50);
  ASSERT_TRUE(SetFavourite(a(), "r", true).has_value());
  // The next local change ticks once above the raised clock: 50 + 1 = 51.
  EXPECT_EQ(Find(a(), "r")->Find("version")->as_number().text, "51");
  // A lower remote version leaves the clock at max(51, 3) = 51.
  ASSERT_TRUE(ApplyRemote(a(), Op("upsert", R"({"id":"q","version":3,"author":"m"})"), 2).has_value());
  EXPECT_EQ(a().Snapshot()->clock(), 51);
}

// An upsert whose record holds `depth` containers in all (itself included).
Operation Nested(std::string_view id, size_t depth) {
  std::string text = std::string(R"({"id":")") + std::string(id) + R"(","version":1,"author":"m","n":)";
  // Depth 3 gives "n":[[]], the object plus two arrays, three containers in all.
  text += std::string(depth - 1, '[') + std::string(depth - 1, ']') + "}";
  return Op("upsert", text);
}

TEST_F(OperationsTest, RecordsTheStoredStateCouldNotReadBackAreRefused) {
  const std::string before = Canonical(a().Snapshot().value());
  // One level deeper than kMaxRecordDepth is refused, and the state stays as it was.
  EXPECT_EQ(Outcome(ApplyRemote(a(), Nested("deep", kMaxRecordDepth + 1), 9)), "invalid remote operation");
  EXPECT_EQ(Canonical(a().Snapshot().value()), before);

  // The deepest record accepted still reads back when the vault is opened.
  ASSERT_TRUE(ApplyRemote(a(), Nested("deepest", kMaxRecordDepth), 9).has_value());
  // Locking and unlocking reads the vault back from its saved file, so the deepest record must
  // survive storage and reload.
  a().Lock();
  ASSERT_TRUE(a().Unlock(testing::kPassphrase, false).has_value());
  EXPECT_EQ(json::NestingDepth(testing::StoredRecord(*a().Snapshot(), "deepest")), kMaxRecordDepth);
}

TEST_F(OperationsTest, VersionsThatLeaveTheClockNoRoomAreRefused) {
  const std::string before = Canonical(a().Snapshot().value());
  // The int64 maximum, one past it (beyond int64), and kMaxVersion itself are all refused, since
  // CheckRemote accepts only versions below kMaxVersion.
  const std::string versions[] = {"9223372036854775807", "9223372036854775808", std::to_string(kMaxVersion)};
  for (const std::string& version : versions) {
    const Operation op = Op("upsert", R"({"id":"r","type":"text","author":"m","version":)" + version + "}");
    EXPECT_EQ(Outcome(ApplyRemote(a(), op, 3)), "invalid remote operation") << version;
  }
  EXPECT_EQ(Canonical(a().Snapshot().value()), before);

  // kMaxVersion - 1 is the highest version accepted; one local tick then reaches kMaxVersion.
  const std::string last = std::to_string(kMaxVersion - 1);
  ASSERT_TRUE(ApplyRemote(a(), Op("upsert", R"({"id":"r","type":"text","author":"m","version":)" + last + "}"), 3)
                  .has_value());
  ASSERT_TRUE(SetFavourite(a(), "r", true).has_value());
  EXPECT_EQ(Find(a(), "r")->Find("version")->as_number().text, std::to_string(kMaxVersion));
  const std::string full = Canonical(a().Snapshot().value());
  // No tick is left, so the next change fails and the state still matches the text taken before
  // it.
  EXPECT_EQ(Outcome(SetFavourite(a(), "r", false)), "logical clock exhausted");
  EXPECT_EQ(Canonical(a().Snapshot().value()), full);
}

TEST(ClockTest, TickStopsAtTheHighestVersion) {
  State state = NewState("d", "p", DeviceSigningKey());
  state.set_clock(std::numeric_limits<int64_t>::max());
  // tick will not pass the int64 maximum and leaves the clock where it was; from 41 it returns 42.
  EXPECT_FALSE(tick(state).has_value());
  EXPECT_EQ(state.clock(), std::numeric_limits<int64_t>::max());
  state.set_clock(41);
  EXPECT_EQ(tick(state).value(), 42);
}

TEST_F(OperationsTest, DeviceLabelsMergeByVersionWithoutActivity) {
  // Version 4 by "peer" is stored; version 3 then loses; version 4 by "zz" wins because "zz" sorts
  // above "peer".
  ASSERT_TRUE(ApplyRemote(a(), Label("dev", "Laptop", 4), 1).has_value());
  ASSERT_TRUE(ApplyRemote(a(), Label("dev", "Old", 3), 2).has_value());
  ASSERT_TRUE(ApplyRemote(a(), Label("dev", "Newer", 4, "zz"), 3).has_value());
  const State state = a().Snapshot().value();
  EXPECT_EQ(testing::StoredRecord(state, deviceLabelID("dev")).Find("deviceAlias")->as_string(), "Newer");
  // Label merges note no activity, unlike clip merges, while the cursor still follows each
  // operation, ending at 3.
  EXPECT_TRUE(state.activity().as_array().empty());
  EXPECT_EQ(state.cursor(), 3);
  // Labels are kept among the stored records, but Find does not return them as clips.
  EXPECT_EQ(Find(a(), deviceLabelID("dev")).error().text(), "clip not found");
  EXPECT_EQ(deviceLabelID("dev"), "device_label_" + Sha256Hex("dev"));
  // "device_label_" has 13 characters and a SHA-256 hex digest has 64, so every label id is 77
  // characters.
  EXPECT_EQ(deviceLabelID("dev").size(), 77u);
}

TEST_F(OperationsTest, NewRemoteClipsAreRegroupedByGroupRules) {
  json::Object config;
  // The exclude rule is passed over because only "group" rules regroup; the text rule comes before
  // the catch-all "Later" rule, so a text clip goes to "Inbox".
  config.emplace("captureRules", J(R"([{"id":"k","enabled":true,"kind":"link","action":"exclude"},
                                       {"id":"g","enabled":true,"kind":"text","action":"group","group":"Inbox"},
                                       {"id":"h","enabled":true,"action":"group","group":"Later"}])"));
  ASSERT_TRUE(b().UpdateConfig(config).has_value());
  ASSERT_TRUE(ApplyRemote(b(), Op("upsert", R"({"id":"n","type":"text","version":9,"author":"a","group":""})"), 1).has_value());
  const State state = b().Snapshot().value();
  const json::Value stored = testing::StoredRecord(state, "n");
  EXPECT_EQ(stored.Find("group")->as_string(), "Inbox");
  // The regrouped copy gets a tick above the merged version 9, so 10, with this device as its
  // author.
  EXPECT_EQ(stored.Find("version")->as_number().text, "10");
  EXPECT_EQ(stored.Find("author")->as_string(), state.device_id);
  EXPECT_EQ(state.groups(), std::vector<std::string>{"Inbox"});
  const auto ops = OutboxOperations(b(), a());
  ASSERT_EQ(ops.size(), 1u);
  EXPECT_EQ(ops[0].kind, "upsert");
  // The published operation carries exactly the stored record.
  EXPECT_EQ(ops[0].clip, stored);

  // Already in the group, a known record, or a tombstone: no packet.
  ASSERT_TRUE(ApplyRemote(b(), Op("upsert", R"({"id":"m","type":"text","version":1,"author":"a","group":"Inbox"})"), 2).has_value());
  // "m" already sits in "Inbox", "n" is known so version 20 replaces it with its empty group, and
  // "t" arrives deleted; none of them adds a packet.
  ASSERT_TRUE(ApplyRemote(b(), Op("upsert", R"({"id":"n","type":"text","version":20,"author":"a","group":""})"), 3).has_value());
  ASSERT_TRUE(ApplyRemote(b(), Op("delete", R"({"id":"t","type":"text","version":1,"author":"a","deleted":true})"), 4).has_value());
  EXPECT_EQ(b().Pending()->size(), 1u);
  EXPECT_EQ(Find(b(), "n")->Find("group")->as_string(), "");
}

TEST_F(OperationsTest, RegroupingPastTheSyncLimitKeepsTheClipAsReceived) {
  json::Object config;
  config.emplace("captureRules", J(R"([{"id":"g","enabled":true,"action":"group","group":"Inbox"}])"));
  ASSERT_TRUE(b().UpdateConfig(config).has_value());
  // 90,000 bytes of text make the regrouped record too large to seal, as in the oversized packet
  // test.
  json::Value clip = J(R"({"id":"big","type":"text","version":2,"author":"a"})");
  clip.Set("text", std::string(90000, 'a'));
  ASSERT_TRUE(ApplyRemote(b(), Operation{"upsert", clip}, 7).has_value());
  // The sync-limit error is swallowed: the record is stored as received, the cursor is set and no
  // packet is queued.
  EXPECT_EQ(testing::StoredRecord(*b().Snapshot(), "big"), clip);
  EXPECT_EQ(b().Snapshot()->cursor(), 7);
  EXPECT_TRUE(b().Pending()->empty());
}

TEST_F(OperationsTest, AcknowledgeRemovesOnlyThatPacket) {
  ASSERT_TRUE(AddText(a(), "one", "", std::nullopt).has_value());
  ASSERT_TRUE(AddText(a(), "two", "", std::nullopt).has_value());
  ASSERT_TRUE(AddText(a(), "three", "", std::nullopt).has_value());
  const std::vector<Packet> before = a().Pending().value();
  ASSERT_TRUE(Acknowledge(a(), before[1].id).has_value());
  // An id not in the outbox succeeds and removes nothing.
  ASSERT_TRUE(Acknowledge(a(), "not-in-the-outbox").has_value());
  EXPECT_EQ(a().Pending().value(), (std::vector<Packet>{before[0], before[2]}));
}

TEST(ActivityTest, KeepsTheNewest500) {
  State state = NewState("d", "p", DeviceSigningKey());
  int64_t now = 1000;
  SetClockForTesting([&now] { return now; });
  // 501 entries with times 1000 to 1500; the log keeps the newest first and holds 500, so dev-0 is
  // dropped.
  for (int i = 0; i < 501; ++i, ++now) activity(state, "upsert", "dev-" + std::to_string(i));
  SetClockForTesting({});
  const json::Array& entries = state.activity().as_array();
  ASSERT_EQ(entries.size(), 500u);
  EXPECT_EQ(entries.front(), J(R"({"device":"dev-500","kind":"upsert","time":1500})"));
  EXPECT_EQ(entries.back().Find("device")->as_string(), "dev-1");
}

TEST_F(OperationsTest, ABatchSavesTheRowsBeforeAFailedOneAndNoneAfter) {
  json::Object config;
  config.emplace("captureRules", J(R"([{"id":"g","enabled":true,"action":"group","group":"Inbox"}])"));
  ASSERT_TRUE(b().UpdateConfig(config).has_value());
  // Every new clip is regrouped and published, which draws one packet id
  // (16 random bytes) per row; the third row's draw fails, after that row
  // has already raised the clock, set the cursor and noted its activity.
  int id_draws = 0;
  // Only 16-byte requests, the packet ids, are counted; the third one is r3's publication.
  SetRandomSourceForTesting([&id_draws](std::span<uint8_t> out) -> Status {
    if (out.size() == 16 && ++id_draws == 3) return Fail("injected random failure");
    SystemRandomBytes(out);
    return {};
  });
  // r1 and r2 are both regrouped to "Inbox", since neither already holds it.
  const std::vector<RemoteOperation> page = {
      {Op("upsert", R"({"id":"r1","type":"text","version":5,"author":"a","group":""})"), 11},
      {Op("upsert", R"({"id":"r2","type":"text","version":6,"author":"a","group":"Work"})"), 12},
      {Op("upsert", R"({"id":"r3","type":"text","version":90,"author":"a","group":""})"), 13},
      {Op("upsert", R"({"id":"r4","type":"text","version":7,"author":"a","group":"Late"})"), 14},
  };
  const Status applied = ApplyRemoteBatch(b(), page);
  SetRandomSourceForTesting({});
  EXPECT_EQ(Outcome(applied), "injected random failure");
  const State state = b().Snapshot().value();
  // The failed row's own changes are dropped with it, so the saved cursor is r2's 12.
  EXPECT_EQ(state.cursor(), 12);
  EXPECT_EQ(state.clock(), 7);  // r2's version 6, then its regrouping tick
  EXPECT_TRUE(state.clips().contains("r1") && state.clips().contains("r2"));
  EXPECT_FALSE(state.clips().contains("r3") || state.clips().contains("r4"));
  // "Work" never enters the list because r2 was stored only after being regrouped to "Inbox".
  EXPECT_EQ(state.groups(), (std::vector<std::string>{"Inbox"}));
  EXPECT_EQ(state.activity().as_array().size(), 4u);  // two merges, two publications
  EXPECT_EQ(b().Pending()->size(), 2u);
  // What is in memory is what was saved.
  EXPECT_EQ(testing::SavedStateText(b()).value(), Canonical(state));
  // Retrying from the failed row succeeds now that the draws are unhooked.
  EXPECT_EQ(Outcome(ApplyRemoteBatch(b(), std::span(page).subspan(2))), "ok");
  EXPECT_EQ(b().Snapshot()->cursor(), 14);

  // A refused first row saves nothing at all.
  const std::string file = testing::ReadFile(JoinPath(b().dir(), kVaultFileName));
  const std::string held = Canonical(b().Snapshot().value());
  const std::vector<RemoteOperation> refused = {
      {Op("delete", R"({"id":"r5","type":"text","version":3,"author":"a"})"), 15},
      {Op("upsert", R"({"id":"r6","type":"text","version":3,"author":"a"})"), 16},
  };
  // The first row is a delete without "deleted":true, so it fails CheckRemote and the second row
  // is never reached.
  EXPECT_EQ(Outcome(ApplyRemoteBatch(b(), refused)), "invalid tombstone");
  // The vault file's bytes are unchanged, not just the in-memory state.
  EXPECT_EQ(testing::ReadFile(JoinPath(b().dir(), kVaultFileName)), file);
  EXPECT_EQ(Canonical(b().Snapshot().value()), held);
}

TEST_F(OperationsTest, AcknowledgeBatchTakesOutTheNamedPacketsInOneSave) {
  for (const char* text : {"one", "two", "three", "four"}) ASSERT_TRUE(AddText(a(), text, "", std::nullopt).has_value());
  const std::vector<Packet> before = a().Pending().value();
  const std::vector<std::string> acknowledged = {before[0].id, before[2].id, "not-in-the-outbox"};
  // Two ids from the outbox and one absent id, which is ignored.
  ASSERT_TRUE(AcknowledgeBatch(a(), acknowledged).has_value());
  EXPECT_EQ(a().Pending().value(), (std::vector<Packet>{before[1], before[3]}));
  // The single save wrote exactly what memory holds.
  EXPECT_EQ(testing::SavedStateText(a()).value(), Canonical(a().Snapshot().value()));
}

}  // namespace
}  // namespace qb::core
