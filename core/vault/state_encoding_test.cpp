// The state written by joining kept encodings is, byte for byte, the state
// written in full: after random sequences of every kind of change, and after
// changes that fail half-way, which must leave memory and disk as they were.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <random>
#include <set>
#include <vector>

#include "base/context.h"
#include "base/json/reader.h"
#include "core/attachments/attachments.h"
#include "core/clips/clips.h"
#include "core/devices/devices.h"
#include "core/model/clip_record.h"
#include "core/model/testing/state_access.h"
#include "core/operations/operations.h"
#include "core/operations/testing/single_operations.h"
#include "core/tasks/tasks.h"
#include "core/vault/testing/vault_fixture.h"

namespace qb::core {
namespace {

using testing::Acknowledge;
using testing::ApplyRemote;
using testing::CreateVault;
using testing::FailingFileSystem;
using testing::FullStateText;
using testing::ReadFile;
using testing::SavedStateText;
using testing::TempDir;
using testing::WriteFile;

// Texts that exercise the writer's escapes: quotes, controls, U+2028,
// invalid UTF-8, literal "<>&", and plain words.
const std::string kTexts[] = {"plain words", "say \"hi\"\\n", std::string("tab\tnul\x01", 9), "line\xE2\x80\xA8sep",
                              "bad \xFF\xFE utf8", "<b>&amp;</b>", "Zürich 配置 Παράδειγμα", "https://example.com/a?b=c"};

// Extra members a remote record may carry; numbers keep their text.
const char* kExtras[] = {R"({})", R"({"n":1.50,"e":1e3})", R"({"deep":[[[{"x":null}]]],"t":true})",
                         R"({"s":"\u0000\u001f\ud83d\ude00"})"};

class StateEncodingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    vault_ = CreateVault(dir_.Join("vault"), fs_).vault;
    ASSERT_NE(vault_, nullptr);
    folder_ = dir_.Join("folder");
    ASSERT_TRUE(MakeDirectories(JoinPath(folder_, "sub")).has_value());
    WriteFile(JoinPath(folder_, "a.txt"), "alpha");
    WriteFile(JoinPath(folder_, "sub/b.txt"), "beta");
  }

  Vault& v() { return *vault_; }
  std::string VaultFile() { return ReadFile(JoinPath(v().dir(), kVaultFileName)); }

  // The file holds what the state written in full gives, and the search view
  // lists exactly the live clips.
  void ExpectSavedMatchesFull(const std::string& step) {
    SCOPED_TRACE(step);
    const auto saved = SavedStateText(v());
    ASSERT_TRUE(saved.has_value()) << saved.error().text();
    EXPECT_EQ(*saved, FullStateText(v()));
    std::set<std::string> live;
    const State state = v().Snapshot().value();
    for (const auto& [id, stored] : state.clips()) {
      const json::Value record = stored.Record().value();
      EXPECT_EQ(stored.summary(), ClipSummary::Of(record)) << id;
      if (!IsDeleted(record)) live.insert(id);
    }
    std::set<std::string> listed;
    const std::vector<json::Value> clips = List(v(), "", "", "", false).value();
    for (const json::Value& clip : clips) listed.insert(clip.Find("id")->as_string());
    EXPECT_EQ(listed, live);
  }

  // Runs a change that must fail, then checks that memory and disk are as
  // they were before it.
  template <typename Change>
  void ExpectFailureLeavesNoTrace(const std::string& step, Change&& change) {
    SCOPED_TRACE(step);
    const std::string file = VaultFile();
    const std::string full = FullStateText(v());
    change();
    EXPECT_EQ(VaultFile(), file);
    EXPECT_EQ(FullStateText(v()), full);
  }

  FailingFileSystem fs_;
  TempDir dir_;
  std::unique_ptr<Vault> vault_;
  std::string folder_;
};

// A change that writes every part of the state a change may touch, then
// fails (or throws) after it all.
Status TouchEverything(State& state, const std::string& some_id) {
  RETURN_IF_ERROR(state.PutClip(some_id, json::Value("overwritten")));
  RETURN_IF_ERROR(state.PutClip("added-by-failure", json::Value::EmptyObject()));
  state.SetConfig("counter", json::Value(-1));
  state.SetConfig("fresh-setting", json::Value("x"));
  state.AppendPacket(Packet{"p", "d", 1, 99, "c", {}, ""});
  state.RemovePackets([](const Packet& p) { return p.sequence % 2 == 1; });
  state.AppendGroup("failure group");
  state.PushActivity(json::Value::EmptyObject(), 2);
  state.SetIngress("packet", "clip");
  state.set_cursor(-5);
  state.set_clock(12345);
  state.set_sequence(777);
  return {};
}

TEST_F(StateEncodingTest, RandomChangesWriteWhatAFullEncodingGives) {
  for (const unsigned seed : {1u, 2u, 3u}) {
    SCOPED_TRACE(seed);
    ASSERT_TRUE(testing::ResetLibrary(v()).has_value());
    std::mt19937 rng(seed);
    const auto pick = [&rng](size_t n) { return static_cast<size_t>(rng() % n); };
    const std::string device = v().Snapshot()->device_id;
    int64_t cursor = 0;
    for (int step = 0; step < 80; ++step) {
      const State state = v().Snapshot().value();
      std::vector<std::string> ids;
      for (const auto& [id, stored] : state.clips()) ids.push_back(id);
      const std::string id = ids.empty() ? "none" : ids[pick(ids.size())];
      const std::string text = kTexts[pick(std::size(kTexts))] + " " + std::to_string(step);
      const std::string group = pick(3) == 0 ? "" : "group " + std::to_string(pick(3));
      switch (pick(16)) {
        case 0: (void)AddText(v(), text, pick(2) == 0 ? "" : "<p>" + text + "</p>", std::nullopt); break;
        case 1: (void)ImportBytes(v(), text, "file " + std::to_string(step) + ".txt", std::nullopt); break;
        case 2: (void)ImportFolder(v(), Context::Background(), folder_, std::nullopt); break;
        case 3: (void)CreateContinuation(v(), "task " + text, {id}); break;
        case 4: (void)SetContinuationState(v(), id, pick(2) == 0 ? "completed" : "pending"); break;
        case 5: (void)(pick(2) == 0 ? AddGroup(v(), group) : SetGroup(v(), id, group)); break;
        case 6: (void)Delete(v(), id); break;
        case 7: (void)RenameDevice(v(), device, pick(2) == 0 ? "" : "Laptop " + std::to_string(step)); break;
        case 8: {
          json::Object settings;
          settings.emplace("setting" + std::to_string(pick(4)), json::Parse(kExtras[pick(std::size(kExtras))]).value());
          settings.emplace("counter", json::Value(step));
          (void)v().UpdateConfig(settings);
          break;
        }
        case 9: (void)SetFavourite(v(), id, pick(2) == 0); break;
        case 10: {
          // Remote records, new or over held ones, live or tombstones.
          json::Value clip = json::Parse(kExtras[pick(std::size(kExtras))]).value();
          const bool deleted = pick(4) == 0;
          clip.Set("id", pick(2) == 0 ? id : "remote-" + std::to_string(pick(20)));
          clip.Set("type", "text");
          clip.Set("text", text);
          clip.Set("group", group);
          clip.Set("version", static_cast<int64_t>(pick(200)));
          clip.Set("author", pick(2) == 0 ? "peer-a" : "peer-z");
          if (deleted) clip.Set("deleted", true);
          (void)ApplyRemote(v(), Operation{deleted ? "delete" : "upsert", std::move(clip)}, ++cursor);
          break;
        }
        case 11:
          if (!state.outbox().empty()) (void)Acknowledge(v(), state.outbox()[pick(state.outbox().size())].id);
          break;
        case 12: (void)ImportShared(v(), "share-" + std::to_string(pick(5)), text, "", ""); break;
        case 13:
          ExpectFailureLeavesNoTrace("failed save", [&] {
            fs_.fail_step = pick(2) == 0 ? "write" : "rename";
            EXPECT_FALSE(AddText(v(), text, "", std::nullopt).has_value());
            fs_.fail_step.clear();
          });
          break;
        case 14:
          ExpectFailureLeavesNoTrace("failed change", [&] {
            if (pick(2) == 0) {
              EXPECT_FALSE(v().mutate([&](State& s) -> Status {
                               RETURN_IF_ERROR(TouchEverything(s, id));
                               return Fail("refused");
                             }).has_value());
            } else {
              EXPECT_THROW((void)v().mutate([&](State& s) -> Status {
                             (void)TouchEverything(s, id);
                             throw std::bad_alloc();
                           }),
                           std::bad_alloc);
            }
          });
          break;
        default: (void)DeleteExpired(v()); break;
      }
      ExpectSavedMatchesFull("step " + std::to_string(step));
    }
  }
}

TEST_F(StateEncodingTest, ReplacingEverythingIsUndoneAsOnePiece) {
  ASSERT_TRUE(AddText(v(), "kept", "", std::nullopt).has_value());
  ExpectFailureLeavesNoTrace("replaced then refused", [&] {
    EXPECT_FALSE(v().mutate([](State& state) -> Status {
                     RETURN_IF_ERROR(state.PutClip("before", json::Value(1)));
                     testing::StateAccess::ReplaceAll(state, NewState("other", "public", DeviceSigningKey()));
                     RETURN_IF_ERROR(state.PutClip("after", json::Value(2)));
                     return Fail("refused");
                   }).has_value());
  });
  ASSERT_TRUE(AddText(v(), "more", "", std::nullopt).has_value());
  ExpectSavedMatchesFull("after the undo");
}

// A clips map of `count` records past the size a map is read in two halves
// from, each ending in the members `extra`; `at`, when it names one of
// them, gets `odd` in its place.
std::string LargeMap(size_t count, const std::string& extra, size_t at = SIZE_MAX, const std::string& odd = {}) {
  std::string map = "{";
  for (size_t i = 0; i < count; ++i) {
    char id[16];
    std::snprintf(id, sizeof id, "r%06zu", i);
    if (i > 0) map += ',';
    map += '"' + std::string(id) + "\":";
    map += i == at ? odd
                   : R"({"created":)" + std::to_string(i) + R"(,"id":")" + id + R"(","text":")" +
                         std::string(400, 'x') + R"(","type":"text")" + extra + "}";
  }
  return map + "}";
}

// Unlocking keeps a record's text as it stands when that text is what
// writing the record again gives, and reads and writes any other record:
// either way the library held, and every byte saved from it, is what
// reading the whole state gave. A state text with white space at its top
// is read the old way, which the split is compared with. Large maps are
// read in two halves side by side; a guessed middle that is no record's
// start (a key holding what a record's start looks like) or ids that do
// not sort after the first half's are read through from the start.
TEST_F(StateEncodingTest, SplitRecordsAreHeldAsReadingTheStateHoldsThem) {
  std::string state_text;
  ASSERT_TRUE(v().Snapshot()->AppendJson(state_text).has_value());
  const std::string empty_clips = R"("clips":{})";
  const size_t clips_at = state_text.find(empty_clips);
  ASSERT_NE(clips_at, std::string::npos);
  const std::string look_alike = R"(,"zz},":{":{":{}})";
  std::string repeated_in_second_half = LargeMap(4000, "");
  repeated_in_second_half.insert(repeated_in_second_half.size() - 1, R"(,"r000001":{"again":true})");
  const std::string maps[] = {
      R"({"a":{"created":3,"id":"a","text":"x","type":"text"},"b":{"group":"g","id":"b"}})",
      // White space, unsorted keys, escapes the writer does not make, the
      // escape of invalid UTF-8, a raw invalid byte, a line separator.
      R"({"a":{ "id":"a"},"b":{"z":1,"a":2},"c":{"t":"\u0041\/"},"d":{"t":"\ufffd"},"e":{"t":"x)" "\xff" R"("},"f":{"t":")" "\xe2\x80\xa8" R"("}})",
      // Repeated and unordered ids, a record that is not an object, keys
      // with escapes (one the writer makes, one it does not).
      R"({"b":{"v":1},"a":{"v":2},"b":{"v":3},"n":5,"k\n":{"v":4},"k\u00e9":{"v":5}})",
      R"({"deep":{"x":[[[[{"y":null}]]]],"favourite":true,"created":-12,"deleted":true}})",
      LargeMap(4000, ""),
      LargeMap(4000, look_alike),
      repeated_in_second_half,
      LargeMap(4000, "", 3000, R"({ "id":"r003000"})"),
  };
  for (const std::string& map : maps) {
    SCOPED_TRACE(map.substr(0, 200));
    std::string text = state_text;
    text.replace(clips_at, empty_clips.size(), R"("clips":)" + map);
    auto split = State::Load(text);
    auto read = State::Load(" " + text);
    // Loaded from a text it shares: its records stay where they lie.
    const auto source = std::make_shared<const SecretBytes>(text.begin(), text.end());
    const std::string_view source_text(reinterpret_cast<const char*>(source->data()), source->size());
    auto shared = State::Load(source_text, source);
    ASSERT_TRUE(read.has_value()) << read.error().text();
    ASSERT_TRUE(split.has_value()) << split.error().text();
    ASSERT_TRUE(shared.has_value()) << shared.error().text();
    size_t left_in_source = 0;
    for (const auto& [id, clip] : shared->clips()) {
      left_in_source += clip.text().data() >= source_text.data() &&
                        clip.text().data() < source_text.data() + source_text.size();
    }
    if (map.starts_with("{\"r0")) EXPECT_GT(left_in_source, shared->clips().size() / 2);
    // A record put among the loaded ones, and a copy, find their blocks; a
    // change undone puts back what a shared block held.
    const State before_change = *shared;
    for (State* state : {&*split, &*read, &*shared}) {
      ASSERT_TRUE(state->PutClip("r002000x", json::Value(json::Object{{"put", true}})).has_value());
      *state = State(*state);
    }
    State undone = before_change;
    std::vector<std::string> ids;
    for (const auto& [id, clip] : undone.clips()) ids.push_back(id);
    undone.BeginChange();
    for (const std::string& id : ids) {
      ASSERT_TRUE(undone.PutClip(id, json::Value(json::Object{{"changed", id}})).has_value());
    }
    ASSERT_TRUE(undone.PutClip("new", json::Value(json::Object{{"added", true}})).has_value());
    undone.RollBackChange();
    std::string before_text, undone_text;
    ASSERT_TRUE(before_change.AppendJson(before_text).has_value());
    ASSERT_TRUE(undone.AppendJson(undone_text).has_value());
    EXPECT_EQ(undone_text, before_text);
    EXPECT_EQ(source_text, text);
    std::string split_text, read_text, shared_text;
    ASSERT_TRUE(split->AppendJson(split_text).has_value());
    ASSERT_TRUE(read->AppendJson(read_text).has_value());
    ASSERT_TRUE(shared->AppendJson(shared_text).has_value());
    EXPECT_EQ(split_text, read_text);
    EXPECT_EQ(shared_text, read_text);
    ASSERT_EQ(split->clips().size(), read->clips().size());
    for (auto a = split->clips().begin(), b = read->clips().begin(); a != split->clips().end(); ++a, ++b) {
      EXPECT_EQ(a->first, b->first);
      EXPECT_EQ(a->second.summary(), b->second.summary()) << a->first;
      EXPECT_EQ(a->second.text(), b->second.text()) << a->first;
      EXPECT_EQ(a->second.searched(), SearchedMembers::Of(a->second.text())) << a->first;
    }
    for (const auto& [id, clip] : shared->clips()) {
      EXPECT_EQ(clip.searched(), SearchedMembers::Of(clip.text())) << id;
    }
  }
  // A malformed record fails as reading the whole state does, in either
  // half of a large map.
  for (const std::string& map : {std::string(R"({"a":{"x":tru}})"), LargeMap(4000, "", 10, R"({"x":tru})"),
                                 LargeMap(4000, "", 3000, R"({"x":tru})")}) {
    std::string broken = state_text;
    broken.replace(clips_at, empty_clips.size(), R"("clips":)" + map);
    EXPECT_EQ(State::Load(broken).error().text(), json::Parse(broken, json::ReadMode::kFirstValue).error().text());
  }
}

}  // namespace
}  // namespace qb::core
