// The sync cycle against the scripted server, which can send what a correct
// service never does: forged certificates and packets, stuck cursors, a
// replaced cloud vault, session windows at their edges.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <limits>

#include "base/clock.h"
#include "base/sha256.h"
#include "base/json/loose.h"
#include "base/json/reader.h"
#include "base/json/writer.h"
#include "core/attachments/attachments.h"
#include "core/clips/clips.h"
#include "core/operations/operations.h"
#include "core/vault/testing/shared_vault.h"
#include "core/vault/testing/vault_fixture.h"
#include "sync/cloud_error.h"
#include "sync/engine.h"
#include "sync/engine_support.h"
#include "sync/session.h"
#include "protocol/statement_signature.h"
#include "sync/testing/scripted_server.h"

namespace qb::sync {
namespace {

using core::testing::kPassphrase;
using testing::Reply;
using testing::ScriptedServer;

// Account signed into every certificate and operation statement; an /auth/me answer naming any
// other account ends the session.
constexpr char kAccount[] = "acct-1";
// Appears both inside the signed enroll statement and in the certificate's JSON, so the two must
// stay equal.
constexpr char kChallenge[] = "challenge-1";
// Fixed clock in Unix milliseconds: LastSuccess and "cloudSyncedAt" are expected to equal it
// exactly, and every session window below is an offset from it.
constexpr int64_t kNow = 1'800'000'000'000;

std::string Text(const json::Value& v) { return json::Marshal(v).value(); }

// Device `first` syncs against the scripted server; device `second` (same
// vault) makes the packets the server hands out.
class SyncCycleTest : public ::testing::Test {
 protected:
  // One device pair serves the whole suite; SetUp empties both libraries, so each test starts from
  // the same two devices with nothing queued.
  static void SetUpTestSuite() { pair_ = core::testing::MakeDevicePair().release(); }
  static void TearDownTestSuite() { delete pair_; }

  void SetUp() override {
    // NowMillis returns kNow for the whole test, so session windows sit exactly at their edges.
    SetClockForTesting([] { return kNow; });
    ASSERT_TRUE(core::testing::ResetLibrary(first()));
    ASSERT_TRUE(core::testing::ResetLibrary(second()));
    // The envelope and access give the vault id, root public key, epoch and root secret used to
    // answer /vault and to sign certificates.
    env_ = first().Envelope().value();
    access_ = first().Access(kPassphrase).value();
    // Signed in with proof version 0, so keepSessionFresh returns at once and no /auth answer is
    // needed.
    ASSERT_TRUE(first().UpdateConfig(json::Object{
        {"endpoint", server_.endpoint()}, {"token", "tok"}, {"accountId", kAccount}, {"proofVersion", 0}}));
    // Matches the local vault's id, root key and epoch, so the identity check in runSignedIn
    // passes.
    AnswerVault(env_.vault_id, env_.root_public, access_.secrets.epoch);
    server_.Answer("POST", "/devices/metadata", Reply(200, "{}"));
    // Accepts every posted packet, so the outbox empties unless a test replaces this answer.
    server_.Answer("POST", "/operations", Reply(200, "{\"cursor\":1}"));
    // Both devices are trusted: first's own record and the sender of the downloaded rows.
    devices_ = json::Array{Device(first()), Device(second())};
    AnswerDevices();
  }
  void TearDown() override { SetClockForTesting(nullptr); }

  static core::Vault& first() { return *pair_->first; }
  static core::Vault& second() { return *pair_->second; }

  // Any of id, root key or epoch differing from the local vault makes the cycle clear
  // "cloudSyncedAt" and fail with kCloudVaultChanged.
  void AnswerVault(const std::string& id, const std::string& root, int64_t epoch) {
    server_.Answer("GET", "/vault",
                   Reply(200, Text(json::Object{{"vault", json::Object{{"id", id},
                                                                       {"root_key", root},
                                                                       {"envelope", ""},
                                                                       {"epoch", epoch},
                                                                       {"version", 1}}}})));
  }
  // A device record with a certificate signed by the vault's root key.
  json::Value Device(const core::Vault& v) {
    const core::State s = v.Snapshot().value();
    // The root secret signs the array "enroll", account, vault id, device id, device public key,
    // challenge; a record whose public key differs from the one signed here fails verification.
    const std::string proof =
        protocol::SignStatement(
            access_.secrets.root_secret,
            json::Array{"enroll", kAccount, env_.vault_id, s.device_id, s.device_public, kChallenge})
            .value();
    return json::Object{{"id", s.device_id},
                        {"public_key", s.device_public},
                        {"name_cipher", ""},
                        {"certificate", Text(json::Object{{"challenge", kChallenge}, {"proof", proof}})}};
  }
  // Serves the current devices_, so it must be called again after devices_ is edited.
  void AnswerDevices() { server_.Answer("GET", "/devices", Reply(200, Text(json::Object{{"devices", devices_}}))); }

  // The packets `second` queued, signed by it, as rows from cursor 1 on.
  std::vector<core::Packet> SecondsPackets() {
    // Each packet is signed with second's device secret over this account and vault, as first's
    // page check requires of a trusted sender.
    std::vector<core::Packet> packets = second().Pending().value();
    for (core::Packet& p : packets) Sign(p);
    return packets;
  }
  // Re-signing after a field is spoiled keeps the signature valid, so the refusal comes from the
  // spoiled field itself.
  void Sign(core::Packet& p) {
    p.signature = protocol::SignStatement(second().Snapshot().value().device_secret,
                                          OperationStatement({.account = kAccount, .vault = env_.vault_id}, p))
                      .value();
  }
  // Row i gets cursors[i] when given, else i + 1; cursors {1, 1, 2} gives rows at 1, 1 and 2, and
  // an empty list gives 1, 2, 3.
  void AnswerRows(const std::vector<core::Packet>& packets, std::vector<int64_t> cursors = {}) {
    json::Array rows;
    for (size_t i = 0; i < packets.size(); ++i) {
      const int64_t cursor = i < cursors.size() ? cursors[i] : static_cast<int64_t>(i + 1);
      rows.push_back(json::Object{{"cursor", cursor}, {"packet", packets[i].ToJson()}});
    }
    server_.Answer("GET", "/operations", Reply(200, Text(json::Object{{"operations", std::move(rows)}})));
  }
  // Each clip added on second queues one packet there.
  void AddOnSecond(int n) {
    for (int i = 0; i < n; ++i) ASSERT_TRUE(core::AddText(second(), "clip " + std::to_string(i), "", std::nullopt));
  }
  size_t Clips() { return core::List(first(), "", "", "", false).value().size(); }
  int64_t Cursor() { return first().Snapshot().value().cursor(); }
  // A missing key yields a null Value, so is_null also holds for a key that was removed.
  json::Value Config(const std::string& key) {
    const core::State state = first().Snapshot().value();
    const json::Value* v = ConfigMember(state.config_map(), key);
    return v == nullptr ? json::Value() : *v;
  }
  // Matches by prefix, so "/operations?cursor=100" counts as a GET to "/operations".
  size_t RequestsTo(const std::string& method, const std::string& path) {
    size_t n = 0;
    for (const auto& r : server_.Requests()) n += r.method == method && r.target.starts_with(path);
    return n;
  }

  inline static core::testing::DevicePair* pair_ = nullptr;
  // A fresh server per test; its request log grows across the cases inside one test, hence the
  // before counts below.
  ScriptedServer server_;
  core::Envelope env_;
  core::Access access_;
  json::Array devices_;
  Context ctx_ = Context::Background();
};

TEST_F(SyncCycleTest, AppliesRowsUploadsTheOutboxAndCompletes) {
  // Three rows at cursors 1 to 3 plus first's own clip: four clips, cursor 3.
  AddOnSecond(3);
  AnswerRows(SecondsPackets());
  ASSERT_TRUE(core::AddText(first(), "mine", "", std::nullopt));
  Engine engine(first());
  const Status s = engine.Sync(ctx_);
  ASSERT_TRUE(s) << s.error().text();
  EXPECT_EQ(Clips(), 4u);
  EXPECT_EQ(Cursor(), 3);
  EXPECT_TRUE(first().Pending().value().empty());
  EXPECT_EQ(engine.StatusText(), kStatusSaved);
  EXPECT_EQ(engine.LastSuccess(), kNow);
  const json::Value synced = Config("cloudSyncedAt");
  EXPECT_EQ(qb::integer(&synced), kNow);

  // The uploaded packet carries an empty asset list and a signature that
  // the other devices accept.
  const auto posted = server_.Requests();
  // Only the POST has the bare target; the download's GET carries a cursor query.
  auto it = std::find_if(posted.begin(), posted.end(), [](const auto& r) { return r.target == "/operations"; });
  ASSERT_NE(it, posted.end());
  const core::Packet sent = core::Packet::FromJson(json::Parse(it->body).value()).value();
  EXPECT_TRUE(sent.asset_ids.empty());
  // The asset list is sent as an empty array, not left out.
  EXPECT_NE(it->body.find("\"assetIds\":[]"), std::string::npos);
  // Verified with first's public key over the statement built from the packet as posted, as a
  // receiving device would check it.
  EXPECT_TRUE(protocol::VerifyStatement(first().Snapshot().value().device_public, sent.signature,
                                        OperationStatement({.account = kAccount, .vault = env_.vault_id}, sent)));
}

// Each refusal ends the cycle with its message, applies nothing of the
// refused row and keeps the rows before it.
TEST_F(SyncCycleTest, RefusedRowKeepsTheRowsBeforeIt) {
  // spoil edits the packets or the cursor list before they are served; error is the expected text.
  struct Case {
    std::string name;
    std::function<void(std::vector<core::Packet>&, std::vector<int64_t>&)> spoil;
    std::string error;
  };
  // Every case spoils only row index 1, so row 1 is applied and saved, and rows 2 and 3 are not.
  const std::vector<Case> cases = {
      {"changed cipher byte",
       [](auto& p, auto&) { p[1].cipher[5] = p[1].cipher[5] == 'A' ? 'B' : 'A'; }, kBadPacket},
      {"other epoch",
       [this](auto& p, auto&) {
         // Re-signed, so only the epoch differs from the vault's.
         p[1].epoch += 1;
         Sign(p[1]);
       },
       kBadPacket},
      {"unknown sender",
       [this](auto& p, auto&) {
         // Re-signed, but the sender is in no trusted record.
         p[1].device_id = "unknown-device";
         Sign(p[1]);
       },
       kBadPacket},
      {"cursor not increasing", [](auto&, auto& cursors) { cursors = {1, 1, 2}; }, kCursorStuck},
      {"asset list differs",
       [this](auto& p, auto&) {
         // Re-signed; the text clip has no parts, so a non-empty asset list cannot match them.
         p[1].asset_ids = {"chunk-a"};
         Sign(p[1]);
       },
       kAssetListMismatch},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both libraries are emptied in each case so second queues exactly three fresh packets.
    ASSERT_TRUE(core::testing::ResetLibrary(first()));
    ASSERT_TRUE(first().UpdateConfig(json::Object{
        {"endpoint", server_.endpoint()}, {"token", "tok"}, {"accountId", kAccount}, {"proofVersion", 0}}));
    ASSERT_TRUE(core::testing::ResetLibrary(second()));
    AddOnSecond(3);
    std::vector<core::Packet> packets = SecondsPackets();
    std::vector<int64_t> cursors;
    c.spoil(packets, cursors);
    AnswerRows(packets, cursors);
    Engine engine(first());
    const Status s = engine.Sync(ctx_);
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().text(), c.error);
    // Only row 1 was applied: one clip, cursor 1.
    EXPECT_EQ(Clips(), 1u);
    EXPECT_EQ(Cursor(), 1);
    EXPECT_EQ(engine.StatusText(), kStatusFailed);
  }
}

// The scripted server answers every page alike: a page of 100 rows asks for
// the next page from the last row's cursor (whose rows then do not advance),
// a page of 99 ends the download.
TEST_F(SyncCycleTest, OnlyAFullPageAsksForMore) {
  // One hundred packets; the loop serves the first 99 or all 100 of them.
  AddOnSecond(100);
  std::vector<core::Packet> packets = SecondsPackets();
  for (const size_t rows : {size_t{99}, size_t{100}}) {
    SCOPED_TRACE(rows);
    ASSERT_TRUE(core::testing::ResetLibrary(first()));
    ASSERT_TRUE(first().UpdateConfig(json::Object{
        {"endpoint", server_.endpoint()}, {"token", "tok"}, {"accountId", kAccount}, {"proofVersion", 0}}));
    // The same rows answer every page; with 100 rows the page is full, the next fetch starts at
    // cursor 100 and gets the same rows back.
    AnswerRows(std::vector<core::Packet>(packets.begin(), packets.begin() + static_cast<ptrdiff_t>(rows)));
    // Counted relative to earlier cases, since the log keeps their requests.
    const size_t before = RequestsTo("GET", "/operations");
    Engine engine(first());
    const Status s = engine.Sync(ctx_);
    EXPECT_EQ(Clips(), rows);
    EXPECT_EQ(Cursor(), static_cast<int64_t>(rows));
    if (rows == 99) {
      EXPECT_TRUE(s);
      EXPECT_EQ(RequestsTo("GET", "/operations") - before, 1u);
    } else {
      ASSERT_FALSE(s);
      EXPECT_EQ(s.error().text(), kCursorStuck);
      // The second fetch started from the last row's cursor.
      EXPECT_EQ(server_.Requests().back().target, "/operations?cursor=100");
    }
  }
}

// Rows checked on several pages are merged and saved together. A refused
// row in the middle of such a batch leaves the vault as saving each page on
// its own did: every row before it applied and saved with its cursor, none
// after it.
TEST_F(SyncCycleTest, ARefusedRowInAMultiPageBatchKeepsExactlyTheRowsBeforeIt) {
  // 210 rows make pages of 100, 100 and 10.
  AddOnSecond(210);
  const std::vector<core::Packet> packets = SecondsPackets();
  // A page context trusting only the sender lets ApplyPage serve as the page-by-page reference
  // below.
  const core::State sender = second().Snapshot().value();
  DeviceRecord sender_record;
  sender_record.id = sender.device_id;
  sender_record.public_key = sender.device_public;
  const TrustedDevices trusted{{sender.device_id, sender_record}};
  const PageContext context{trusted, kAccount, env_.vault_id, access_.secrets.epoch};
  auto reset = [&] {
    ASSERT_TRUE(core::testing::ResetLibrary(first()));
    ASSERT_TRUE(first().UpdateConfig(json::Object{
        {"endpoint", server_.endpoint()}, {"token", "tok"}, {"accountId", kAccount}, {"proofVersion", 0}}));
  };
  // (rows per save, index of the bad row or none): in the first, middle and
  // last page of one batch, and after a batch was saved.
  const std::pair<size_t, size_t> cases[] = {{1000, 0}, {1000, 149}, {1000, 209}, {150, 209}, {150, packets.size()}};
  for (const auto& [rows_per_save, bad] : cases) {
    SCOPED_TRACE(std::to_string(rows_per_save) + " rows per save, bad row " + std::to_string(bad));
    std::vector<core::Packet> rows = packets;
    // The epoch changes without re-signing.
    if (bad < rows.size()) rows[bad].epoch += 1;
    std::vector<OperationList> pages;
    // Row i gets cursor i + 1, so a page starting at from ends at cursor from + 100, exactly the
    // next page's query.
    for (size_t from = 0; from < rows.size(); from += 100) {
      OperationList page;
      for (size_t i = from; i < std::min(from + 100, rows.size()); ++i) {
        page.operations.push_back(OperationRow{static_cast<int64_t>(i + 1), rows[i]});
      }
      json::Array answer;
      for (const OperationRow& row : page.operations) {
        answer.push_back(json::Object{{"cursor", row.cursor}, {"packet", row.packet.ToJson()}});
      }
      server_.Answer("GET", "/operations?cursor=" + std::to_string(from),
                     Reply(200, Text(json::Object{{"operations", std::move(answer)}})));
      pages.push_back(std::move(page));
    }

    // Reference: pages applied and saved one by one, stopping at the first refused one; for bad
    // row 149 this stops at cursor 149.
    reset();
    int64_t cursor = 0;
    for (const OperationList& page : pages) {
      if (!ApplyPage(first(), context, page, cursor)) break;
    }
    const json::Object paged = core::testing::StoredRecords(first().Snapshot().value());
    ASSERT_EQ(Cursor(), static_cast<int64_t>(bad));

    reset();
    // Only the row bound of a batch is changed here.
    EngineDeadlines batches;
    batches.rows_per_save = rows_per_save;
    Engine engine(first(), batches);
    const Status s = engine.Sync(ctx_);
    // The sync succeeds only in the case with no bad row.
    EXPECT_EQ(s.has_value(), bad == packets.size());
    if (!s) {
      EXPECT_EQ(s.error().text(), kBadPacket);
    }
    EXPECT_EQ(Cursor(), static_cast<int64_t>(bad));
    // Stored records match the page-by-page reference exactly.
    EXPECT_EQ(core::testing::StoredRecords(first().Snapshot().value()), paged);
    // The state as saved equals the whole state, so no checked row was merged without being saved.
    EXPECT_EQ(core::testing::SavedStateText(first()).value(), core::testing::FullStateText(first()));
  }
}

// One forged page moves the cursor of its last row far beyond the log.
// When the service names the log's head below the device's cursor, the next
// sync reads the log again from its start (applying is idempotent by
// version) and says so once; without a head in the answer nothing changes.
TEST_F(SyncCycleTest, ACursorBeyondTheHeadDownloadsAgainFromTheStart) {
  // The forged third row puts the cursor at the largest int64, beyond any real log.
  constexpr int64_t kForged = std::numeric_limits<int64_t>::max();
  const std::string beyond = "/operations?cursor=" + std::to_string(kForged);
  AddOnSecond(5);
  const std::vector<core::Packet> packets = SecondsPackets();
  ASSERT_EQ(packets.size(), 5u);
  // head is spliced into the honest answers; clips, cursor and status are what the second sync
  // leaves.
  const struct {
    const char* name;
    std::string head;  // the "head" member of the honest answers, if any
    size_t clips;
    int64_t cursor;
    const char* status;
  } cases[] = {
      {"with a head", R"(,"head":5)", 5, 5, kStatusRedownloaded},
      {"without a head", "", 3, kForged, kStatusSaved},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(core::testing::ResetLibrary(first()));
    ASSERT_TRUE(first().UpdateConfig(json::Object{
        {"endpoint", server_.endpoint()}, {"token", "tok"}, {"accountId", kAccount}, {"proofVersion", 0}}));
    Engine engine(first());
    // Three rows, fewer than a full page, so the first download ends after one page at the forged
    // cursor.
    AnswerRows({packets.begin(), packets.begin() + 3}, {1, 2, kForged});
    ASSERT_TRUE(engine.Sync(ctx_));
    ASSERT_EQ(Cursor(), kForged);

    // The service behaves again and the log has grown.
    json::Array rows;
    for (size_t i = 0; i < packets.size(); ++i) {
      rows.push_back(json::Object{{"cursor", static_cast<int64_t>(i + 1)}, {"packet", packets[i].ToJson()}});
    }
    const std::string all = Text(json::Object{{"operations", std::move(rows)}});
    // The head member is inserted before the object's closing brace.
    server_.Answer("GET", "/operations", Reply(200, all.substr(0, all.size() - 1) + c.head + "}"));
    // The fetch from the forged cursor: empty, and with a head of 5 below the cursor, which starts
    // the read from 0.
    server_.Answer("GET", beyond, Reply(200, R"({"operations":[])" + c.head + "}"));
    // Where a third sync starts after a read from 0 left the cursor at 5.
    server_.Answer("GET", "/operations?cursor=5", Reply(200, R"({"operations":[])" + c.head + "}"));
    const Status s = engine.Sync(ctx_);
    ASSERT_TRUE(s) << s.error().text();
    EXPECT_EQ(Clips(), c.clips);
    EXPECT_EQ(Cursor(), c.cursor);
    EXPECT_EQ(engine.StatusText(), c.status);
    // Said once: the next cycle is an ordinary one.
    ASSERT_TRUE(engine.Sync(ctx_));
    EXPECT_EQ(engine.StatusText(), kStatusSaved);
  }
}

// An empty log (head 0, a service whose records were started afresh) has no
// row to carry the cursor back down: the reset is saved by itself, said
// once, and later cycles read from 0 like any other.
TEST_F(SyncCycleTest, ACursorAboveAnEmptyLogIsResetOnce) {
  AddOnSecond(1);
  // One row at cursor 7, so the cursor lands above what the emptied log later holds.
  AnswerRows(SecondsPackets(), {7});
  Engine engine(first());
  ASSERT_TRUE(engine.Sync(ctx_));
  ASSERT_EQ(Cursor(), 7);

  // A head of 0 below cursor 7 resets it; the read from 0 is empty too, so only the separately
  // saved reset brings the cursor down.
  server_.Answer("GET", "/operations", Reply(200, R"({"operations":[],"head":0})"));
  ASSERT_TRUE(engine.Sync(ctx_));
  EXPECT_EQ(Cursor(), 0);
  EXPECT_EQ(engine.StatusText(), kStatusRedownloaded);
  // Cursor 0 is not above head 0, so this cycle is an ordinary one.
  ASSERT_TRUE(engine.Sync(ctx_));
  EXPECT_EQ(engine.StatusText(), kStatusSaved);
  // The reset removes no clip applied before.
  EXPECT_EQ(Clips(), 1u);
}

TEST_F(SyncCycleTest, AssetIdsInAnotherOrderThanThePartsAreRefused) {
  // 5 << 20 bytes, asserted below to make two parts.
  ASSERT_TRUE(core::ImportBytes(second(), core::testing::Pattern(5 << 20), "two.bin", std::nullopt));
  std::vector<core::Packet> packets = SecondsPackets();
  ASSERT_EQ(packets.size(), 1u);
  const core::Operation op = core::DecodeOperation(second(), packets[0]).value();
  std::vector<std::string> ids = PartIds(op.clip);
  ASSERT_EQ(ids.size(), 2u);
  // Same ids in reverse order, re-signed: the order alone must cause the refusal.
  std::swap(ids[0], ids[1]);
  packets[0].asset_ids = ids;
  Sign(packets[0]);
  AnswerRows(packets);
  Engine engine(first());
  const Status s = engine.Sync(ctx_);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().text(), kAssetListMismatch);
  // The only row is refused, so nothing is applied.
  EXPECT_EQ(Clips(), 0u);
}

TEST_F(SyncCycleTest, ACertificateThatDoesNotVerifyStopsBeforeAnyUpload) {
  // Second's record now names first's public key, so the certificate signed over second's real key
  // fails; the directory check comes before any upload.
  devices_[1].Set("public_key", devices_[0].Find("public_key")->as_string());
  AnswerDevices();
  AddOnSecond(1);
  AnswerRows(SecondsPackets());
  ASSERT_TRUE(core::AddText(first(), "mine", "", std::nullopt));
  Engine engine(first());
  const Status s = engine.Sync(ctx_);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().text(), kBadCertificate);
  EXPECT_EQ(RequestsTo("POST", "/operations"), 0u);
  // The one clip is first's own queued "mine".
  EXPECT_EQ(Clips(), 1u);
}

TEST_F(SyncCycleTest, AReplacedCloudVaultClearsSyncedAtAndSendsNothing) {
  const core::State s = first().Snapshot().value();
  // Each variant changes one of epoch or root key.
  for (const bool higher_epoch : {false, true}) {
    SCOPED_TRACE(higher_epoch ? "higher epoch" : "other root key");
    // A non-null value, so the clearing is observable.
    ASSERT_TRUE(first().UpdateConfig(json::Object{{"cloudSyncedAt", 5}}));
    if (higher_epoch) {
      AnswerVault(env_.vault_id, env_.root_public, access_.secrets.epoch + 1);
    } else {
      // Any key other than the vault's root key; first's device key serves.
      AnswerVault(env_.vault_id, s.device_public, access_.secrets.epoch);
    }
    // This packet must stay in the outbox.
    ASSERT_TRUE(core::AddText(first(), "queued", "", std::nullopt));
    Engine engine(first());
    const Status result = engine.Sync(ctx_);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().text(), kCloudVaultChanged);
    EXPECT_TRUE(Config("cloudSyncedAt").is_null());
    EXPECT_EQ(RequestsTo("POST", "/operations"), 0u);
    // Neither upload nor download runs after the identity check fails.
    EXPECT_EQ(RequestsTo("GET", "/operations"), 0u);
    EXPECT_FALSE(first().Pending().value().empty());
  }
}

TEST_F(SyncCycleTest, FailedUploadsAreCountedKeptAndRetried) {
  ASSERT_TRUE(core::AddText(first(), "one", "", std::nullopt));
  // Every packet post fails with 500.
  server_.Answer("POST", "/operations", Reply(500, "{\"error\":\"broken\"}"));
  AnswerRows({});
  Engine engine(first());
  const Status s = engine.Sync(ctx_);
  ASSERT_FALSE(s);
  // The template carries the count 1 and the first failure's own text.
  EXPECT_EQ(s.error().text(), "已拉取远端历史；1 条上传待重试：云同步：broken (500)");
  // The wrapped error still carries the cloud's status and code.
  EXPECT_TRUE(IsCloudError(s.error(), 500, "broken"));
  // The failed packet is not acknowledged, so the next cycle sends it again.
  EXPECT_EQ(first().Pending().value().size(), 1u);
  EXPECT_EQ(engine.StatusText(), kStatusFailed);
}

// Three queued packets whose second fails on its way up (its chunk, or the
// chunk check before it): the others are posted in order and acknowledged,
// the download still runs, and only the failed packet stays queued.
TEST_F(SyncCycleTest, OnlyTheFailedPacketOfThreeStaysQueued) {
  struct Case {
    std::string name;
    std::string method;  // the request that fails, on the second packet's chunk
    int status;
    std::string code;    // as the service sends it
    std::string kept_code;  // as the error carries it
    bool token_cleared;
    std::string engine_status;
  };
  // A chunk PUT with 500 surfaces as the client's upload code; a 401 "unauthorized" on the chunk
  // announcement ends the session and clears the token, yet the third packet is still posted and
  // the download still runs.
  const Case cases[] = {
      {"chunk upload refused", "PUT", 500, "broken", kCodeUploadFailed, false, kStatusFailed},
      {"session ended", "POST", 401, "unauthorized", "unauthorized", true, kStatusUnauthorized},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(core::testing::ResetLibrary(first()));
    ASSERT_TRUE(first().UpdateConfig(json::Object{
        {"endpoint", server_.endpoint()}, {"token", "tok"}, {"accountId", kAccount}, {"proofVersion", 0}}));
    ASSERT_TRUE(core::AddText(first(), "one", "", std::nullopt));
    // 1000 bytes make a single chunk, asserted below.
    ASSERT_TRUE(core::ImportBytes(first(), core::testing::Pattern(1000), "two.bin", std::nullopt));
    ASSERT_TRUE(core::AddText(first(), "three", "", std::nullopt));
    const std::vector<core::Packet> queued = first().Pending().value();
    ASSERT_EQ(queued.size(), 3u);
    const std::vector<std::string> chunks = PartIds(core::DecodeOperation(first(), queued[1]).value().clip);
    ASSERT_EQ(chunks.size(), 1u);

    const std::string failure = Text(json::Object{{"error", c.code}});
    // The "upload" state is not "ready", so the chunk must be read, checked and PUT.
    server_.Answer("POST", "/assets/init",
                   c.method == "POST" ? Reply(c.status, failure) : Reply(200, "{\"state\":\"upload\"}"));
    server_.Answer("PUT", "/assets/" + chunks[0], c.method == "PUT" ? Reply(c.status, failure) : Reply(200, "{}"));
    AnswerRows({});
    const size_t posted_before = RequestsTo("POST", "/operations");
    const size_t downloads_before = RequestsTo("GET", "/operations");

    Engine engine(first());
    const Status s = engine.Sync(ctx_);
    ASSERT_FALSE(s);
    EXPECT_TRUE(s.error().text().starts_with("已拉取远端历史；1 条上传待重试："));
    EXPECT_TRUE(IsCloudError(s.error(), c.status, c.kept_code));
    EXPECT_EQ(engine.StatusText(), c.engine_status);
    EXPECT_EQ(Config("token").is_null(), c.token_cleared);
    // Exactly one download, run after the upload failure.
    EXPECT_EQ(RequestsTo("GET", "/operations"), downloads_before + 1);

    // The first and third were posted, in that order.
    std::vector<std::string> posted;
    for (const auto& r : server_.Requests()) {
      // Posted packet ids in request order.
      if (r.method == "POST" && r.target == "/operations") posted.push_back(json::Parse(r.body).value().Find("id")->as_string());
    }
    ASSERT_EQ(posted.size(), posted_before + 2);
    EXPECT_EQ(posted[posted_before], queued[0].id);
    EXPECT_EQ(posted[posted_before + 1], queued[2].id);
    const std::vector<core::Packet> left = first().Pending().value();
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].id, queued[1].id);
  }
}

TEST_F(SyncCycleTest, UnauthorizedAnswersClearTheTokenOnlyForSessionCodes) {
  struct Case {
    int status;
    std::string code;
    bool cleared;
  };
  // 401 and 403 with a session code clear the token; a 403 "forbidden" only sets the unauthorized
  // status.
  for (const Case& c : {Case{401, "unauthorized", true}, Case{403, "device_revoked", true},
                        Case{403, "forbidden", false}}) {
    SCOPED_TRACE(c.code);
    // The token is restored each case because an earlier case clears it.
    ASSERT_TRUE(first().UpdateConfig(json::Object{{"token", "tok"}}));
    server_.Answer("GET", "/vault", Reply(c.status, Text(json::Object{{"error", c.code}})));
    Engine engine(first());
    const Status s = engine.Sync(ctx_);
    ASSERT_FALSE(s);
    EXPECT_TRUE(IsCloudError(s.error(), c.status, c.code));
    EXPECT_EQ(engine.StatusText(), kStatusUnauthorized);
    EXPECT_EQ(Config("token").is_null(), c.cleared);
  }
}

TEST_F(SyncCycleTest, SessionCheckAndRefreshAtTheirEdges) {
  struct Case {
    std::string name;
    int64_t checked;
    int64_t expires;
    size_t me_calls;
    size_t refresh_calls;
  };
  // The check interval is 300000 ms and the refresh window is 24 hours.
  constexpr int64_t kHour = 3'600'000;
  // The check runs only when more than 300000 ms have passed, so 300000 skips it and 300001 makes
  // it; 23 hours left is inside the window, 25 is not; expiry 0 never refreshes.
  const std::vector<Case> cases = {
      {"checked exactly 5 minutes ago", kNow - 300'000, kNow + 48 * kHour, 0, 0},
      {"checked just over 5 minutes ago", kNow - 300'001, kNow + 48 * kHour, 1, 0},
      {"23 hours left", kNow, kNow + 23 * kHour, 0, 1},
      {"25 hours left", kNow, kNow + 25 * kHour, 0, 0},
      {"no known expiry", kNow, 0, 0, 0},
  };
  // A refreshed token lasting 720 hours, so no case refreshes twice.
  server_.Answer("POST", "/auth/refresh", Reply(200, Text(json::Object{{"token", "tok2"}, {"expires", kNow + 720 * kHour}})));
  AnswerRows({});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Proof version 1 turns the check and refresh on; the token is put back to "tok" each case.
    ASSERT_TRUE(first().UpdateConfig(json::Object{
        {"token", "tok"}, {"proofVersion", 1}, {"sessionChecked", c.checked}, {"sessionExpires", c.expires}}));
    // The same account, a non-empty email and the case's own expiry, so the check passes and
    // leaves the refresh decision unchanged.
    server_.Answer("GET", "/auth/me", Reply(200, Text(json::Object{{"accountId", kAccount},
                                                                  {"email", "a@example.org"},
                                                                  {"name", "A"},
                                                                  {"expires", c.expires}})));
    const size_t me_before = RequestsTo("GET", "/auth/me");
    const size_t refresh_before = RequestsTo("POST", "/auth/refresh");
    Engine engine(first());
    const Status s = engine.Sync(ctx_);
    ASSERT_TRUE(s) << s.error().text();
    EXPECT_EQ(RequestsTo("GET", "/auth/me") - me_before, c.me_calls);
    EXPECT_EQ(RequestsTo("POST", "/auth/refresh") - refresh_before, c.refresh_calls);
    // The stored token changes only when a refresh ran.
    EXPECT_EQ(Config("token").as_string(), c.refresh_calls ? "tok2" : "tok");
  }
}

TEST_F(SyncCycleTest, ASessionOfAnotherAccountClearsTheToken) {
  // Checked at 0, so the check is due.
  ASSERT_TRUE(first().UpdateConfig(json::Object{{"proofVersion", 1}, {"sessionChecked", 0}}));
  server_.Answer("GET", "/auth/me", Reply(200, Text(json::Object{{"accountId", "other"},
                                                                {"email", "a@example.org"},
                                                                {"expires", kNow + 1}})));
  Engine engine(first());
  const Status s = engine.Sync(ctx_);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().text(), kSessionMismatch);
  EXPECT_TRUE(Config("token").is_null());
  // With the token cleared, the next cycle stops before any request to the service.
  const Status again = engine.Sync(ctx_);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().text(), kConnectFirst);
  EXPECT_EQ(engine.StatusText(), kStatusSignInNeeded);
}

// Publishing the descriptor is bounded by its own deadline and fails
// silently: a service that never answers it leaves the sync complete, and
// the next complete sync publishes again.
TEST_F(SyncCycleTest, ADescriptorThatIsNeverAnsweredIsPublishedByTheNextSync) {
  testing::CannedAnswer silent;
  silent.never_answer = true;
  server_.Answer("POST", "/devices/metadata", silent);
  AnswerRows({});
  // Publish gives up after 100 ms; the sync is still complete.
  Engine engine(first(), {.publish = std::chrono::milliseconds(100)});
  const Status first_sync = engine.Sync(ctx_);
  ASSERT_TRUE(first_sync) << first_sync.error().text();
  EXPECT_EQ(engine.StatusText(), kStatusSaved);
  EXPECT_EQ(engine.LastSuccess(), kNow);
  EXPECT_EQ(RequestsTo("POST", "/devices/metadata"), 1u);
  // The descriptor hash is stored only after a publish is answered.
  EXPECT_TRUE(Config(kDeviceInfoHashKey).is_null());

  server_.Answer("POST", "/devices/metadata", Reply(200, "{}"));
  ASSERT_TRUE(engine.Sync(ctx_));
  EXPECT_EQ(RequestsTo("POST", "/devices/metadata"), 2u);
  // After an answered publish the hash of the device-name bytes is stored.
  EXPECT_EQ(Config(kDeviceInfoHashKey).as_string(), qb::Sha256Hex(deviceNameBytes(engine.deviceInfo())));
}

// The session is read typed: a token of another type is an error naming it,
// not a signed-out session, and nothing is sent.
TEST_F(SyncCycleTest, ASettingOfTheWrongTypeIsAnErrorNotASignOut) {
  // An integer where a string is read.
  ASSERT_TRUE(first().UpdateConfig(json::Object{{"token", 5}}));
  Engine engine(first());
  const Status s = engine.Sync(ctx_);
  ASSERT_FALSE(s);
  EXPECT_NE(s.error().text().find("token"), std::string::npos) << s.error().text();
  EXPECT_NE(s.error().text(), kConnectFirst);
  // The error comes from reading the settings, before any request.
  EXPECT_TRUE(server_.Requests().empty());
}

// An idle background pass stores "cloudSyncedAt" and the device directory
// in one save: a second save of the pass would fail here and leave one out.
TEST_F(SyncCycleTest, AnIdleBackgroundPassSavesTheVaultOnce) {
  // A vault whose file system can be made to fail a chosen step.
  core::testing::TempDir dir;
  core::testing::FailingFileSystem fs;
  const std::unique_ptr<core::Vault> vault = core::testing::CreateVault(dir.path(), fs).vault;
  ASSERT_TRUE(vault->UpdateConfig(json::Object{
      {"endpoint", server_.endpoint()}, {"token", "tok"}, {"accountId", kAccount}, {"proofVersion", 0}}));
  // The fixture's keys are switched to this vault, so the certificate and the /vault answer match
  // it.
  env_ = vault->Envelope().value();
  access_ = vault->Access(kPassphrase).value();
  AnswerVault(env_.vault_id, env_.root_public, access_.secrets.epoch);
  Engine engine(*vault);
  json::Value device = Device(*vault);
  // The record carries this device's sealed descriptor.
  device.Set("name_cipher",
             SealDescriptor(engine.deviceInfo(), access_.secrets.key, vault->Snapshot()->device_id).value());
  devices_ = json::Array{device};
  AnswerDevices();
  AnswerRows({});
  ASSERT_TRUE(engine.Sync(ctx_));  // publishes the descriptor
  // Cleared so the pass has to store it again.
  ASSERT_TRUE(vault->UpdateConfig(json::Object{{"cloudSyncedAt", nullptr}}));

  // One rename succeeds and the next fails: the pass's single save gets through, a second would
  // not.
  fs.fail_step = "rename";
  fs.successes = 1;
  const Status pass = engine.BackgroundPass(ctx_);
  ASSERT_TRUE(pass) << pass.error().text();
  const core::State state = vault->Snapshot().value();
  // Both values came from the pass's one save.
  EXPECT_EQ(qb::integer(ConfigMember(state.config_map(), "cloudSyncedAt")), kNow);
  const json::Value* directory = ConfigMember(state.config_map(), kDeviceDirectoryKey);
  ASSERT_NE(directory, nullptr);
  EXPECT_NE(directory->Find(state.device_id), nullptr);

  // A pass whose save fails reports the sync failed, as a cycle whose own
  // save fails does.
  fs.successes = 0;
  EXPECT_FALSE(engine.BackgroundPass(ctx_));
  EXPECT_EQ(engine.StatusText(), kStatusFailed);
}

TEST_F(SyncCycleTest, ALockedVaultSyncsNothing) {
  core::testing::TempDir dir;
  // A new vault that is never unlocked.
  auto locked = core::Vault::NewVault(dir.path());
  Engine engine(*locked);
  // A locked vault is not an error: the status says so and nothing is sent.
  EXPECT_TRUE(engine.Sync(ctx_));
  EXPECT_EQ(engine.StatusText(), kStatusVaultLocked);
  EXPECT_TRUE(server_.Requests().empty());
}

}  // namespace
}  // namespace qb::sync
