// The library actions through request lines on a signed-in client.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "base/encoding.h"
#include "base/json/loose.h"
#include "bridge/testing/ready_client_test_base.h"

namespace qb::bridge {
namespace {

using core::testing::kPassphrase;

class ClipActionsTest : public testing::ReadyClientTest {
 protected:
  // The clip with this id as "list" shows it (null when not listed).
  static json::Value Listed(const std::string& id, json::Object filters = {}) {
    // emplace leaves alone an "action" already in `filters`, so callers pass only filter keys.
    filters.emplace("action", "list");
    const json::Value list = Data(std::move(filters));
    // A linear scan over the whole list. The null result lets callers test with is_null.
    for (const json::Value& clip : list.as_array()) {
      if (str(clip.Find("id")) == id) return clip;
    }
    return json::Value();
  }
  // Counts every listed clip with no filters; used to show that a failed import added nothing.
  static size_t ListedCount() { return Data({{"action", "list"}}).as_array().size(); }
  static std::string AddText(const std::string& text) {
    return str(Data({{"action", "addText"}, {"text", text}}).Find("id"));
  }
};

// Neither the answer to an add or an import nor the listed record carries the attachment key.
// Listing adds availability and the source device's identity, which here is the current device.
TEST_F(ClipActionsTest, ListShowsLocalAvailabilityAndTheSourceDeviceButNoKey) {
  const json::Value text = Data({{"action", "addText"}, {"text", "list shape note"}});
  EXPECT_EQ(text.Find("fileKey"), nullptr);
  const json::Value file =
      Data({{"action", "importBytes"}, {"base64", Base64Encode("file content")}, {"name", "shape.bin"}});
  ASSERT_TRUE(file.Find("parts") != nullptr);
  EXPECT_EQ(file.Find("fileKey"), nullptr);

  const json::Value listed = Listed(str(file.Find("id")));
  ASSERT_TRUE(listed.is_object());
  EXPECT_EQ(listed.Find("fileKey"), nullptr);
  EXPECT_TRUE(listed.Find("localAvailable")->as_bool());
  const json::Value& device = *listed.Find("sourceDeviceInfo");
  EXPECT_EQ(str(device.Find("id")), str(listed.Find("sourceDevice")));
  EXPECT_TRUE(device.Find("current")->as_bool());

  // A missing chunk shows as not available, never as an error.
  const std::string chunk = str(file.Find("parts")->as_array()[0].Find("id"));
  // Removing the first chunk's file on disk turns the listing's availability to false while the
  // list still succeeds.
  std::filesystem::remove(VaultDir() + "/assets/" + chunk + ".bin");
  EXPECT_FALSE(Listed(str(file.Find("id"))).Find("localAvailable")->as_bool());

  // The query matches only the text clip, not the file clip added above.
  const json::Value queried = Data({{"action", "list"}, {"query", "list shape"}});
  ASSERT_EQ(queried.as_array().size(), 1u);
  EXPECT_EQ(str(queried.as_array()[0].Find("id")), str(text.Find("id")));
  EXPECT_TRUE(queried.as_array()[0].Find("localAvailable")->as_bool());
  EXPECT_TRUE(Data({{"action", "list"}, {"query", "nothing matches this"}}).as_array().empty());
}

TEST_F(ClipActionsTest, FavouritesGroupsRecognisedTextAndDeletion) {
  const std::string id = AddText("to be changed");
  // The favourite action answers with null data, and a second call takes the clip out of the
  // favourites.
  EXPECT_TRUE(Data({{"action", "favourite"}, {"clipId", id}}).is_null());
  EXPECT_TRUE(Listed(id, {{"favourites", true}}).is_object());
  EXPECT_TRUE(Data({{"action", "favourite"}, {"clipId", id}}).is_null());
  EXPECT_TRUE(Listed(id, {{"favourites", true}}).is_null());
  // Adding twice leaves the clip a favourite once; only a toggle removes it.
  Data({{"action", "favouriteAdd"}, {"clipId", id}});
  Data({{"action", "favouriteAdd"}, {"clipId", id}});
  EXPECT_TRUE(Listed(id, {{"favourites", true}}).is_object());

  // A group name of 81 characters is refused. A group request without clipId creates the group
  // that the next line assigns.
  EXPECT_EQ(ErrorOf({{"action", "group"}, {"name", std::string(81, 'g')}}), "group must contain 1 to 80 characters");
  Data({{"action", "group"}, {"name", "Work"}});
  Data({{"action", "group"}, {"clipId", id}, {"name", "Work"}});
  EXPECT_TRUE(Listed(id, {{"group", "Work"}}).is_object());
  // An empty group name takes the clip out of "Work".
  Data({{"action", "group"}, {"clipId", id}, {"name", ""}});
  EXPECT_TRUE(Listed(id, {{"group", "Work"}}).is_null());

  // Recognised text is refused for a text clip.
  EXPECT_EQ(ErrorOf({{"action", "setOCR"}, {"clipId", id}, {"text", "seen"}}), "OCR requires an image");
  Data({{"action", "delete"}, {"clipId", id}});
  EXPECT_TRUE(Listed(id).is_null());
  // Once the clip is deleted, actions on its id fail as not found.
  EXPECT_EQ(ErrorOf({{"action", "favourite"}, {"clipId", id}}), "clip not found");
}

TEST_F(ClipActionsTest, MalformedBase64ImportsNothing) {
  const size_t before = ListedCount();
  // Each value is malformed base64: a length that is not a multiple of 4, padding before the end,
  // a space, and characters outside the alphabet. Both import actions must report an error
  // starting with the decoder's message.
  for (const char* bad : {"abc", "ab=c", "a b=", "@@@@"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(ErrorOf({{"action", "importBytes"}, {"base64", bad}, {"name", "x.bin"}}).rfind("illegal base64 data", 0),
              0u);
    EXPECT_EQ(ErrorOf({{"action", "importShared"}, {"packetId", "p-bad"}, {"base64", bad}, {"name", "x.bin"}})
                  .rfind("illegal base64 data", 0),
              0u);
  }
  // No clip was added by any of the refused imports.
  EXPECT_EQ(ListedCount(), before);
}

TEST_F(ClipActionsTest, ImportsOfFilesFoldersAndSharedContent) {
  const std::string file = Scratch("imported.txt");
  std::ofstream(file) << "imported through a path";
  const json::Value clip = Data({{"action", "importFile"}, {"path", file}});
  EXPECT_EQ(str(clip.Find("name")), "imported.txt");
  EXPECT_EQ(clip.Find("fileKey"), nullptr);

  std::filesystem::create_directories(Scratch("folder/inner"));
  std::ofstream(Scratch("folder/inner/a.txt")) << "a";
  const json::Value folder = Data({{"action", "importFolder"}, {"path", Scratch("folder")}});
  EXPECT_EQ(folder.Find("fileKey"), nullptr);
  EXPECT_TRUE(Listed(str(folder.Find("id"))).is_object());
  // A path that does not exist is refused with some error.
  EXPECT_FALSE(ErrorOf({{"action", "importFile"}, {"path", Scratch("missing")}}).empty());

  // Shared content is stored once per packet; text needs no bytes.
  const json::Value shared = Data({{"action", "importShared"}, {"packetId", "p-1"}, {"text", "shared words"}});
  EXPECT_TRUE(shared.Find("imported")->as_bool());
  // The same packet id imports nothing the second time and points to the clip made the first time.
  const json::Value again = Data({{"action", "importShared"}, {"packetId", "p-1"}, {"text", "shared words"}});
  EXPECT_FALSE(again.Find("imported")->as_bool());
  EXPECT_EQ(str(again.Find("clipId")), str(shared.Find("clipId")));
  const json::Value shared_file = Data(
      {{"action", "importShared"}, {"packetId", "p-2"}, {"base64", Base64Encode("bytes")}, {"name", "s.bin"}});
  EXPECT_TRUE(shared_file.Find("imported")->as_bool());
}

TEST_F(ClipActionsTest, TasksListClipsAndChangeState) {
  const std::string first = AddText("task item one");
  const json::Value task =
      Data({{"action", "createContinuation"}, {"name", "Finish"}, {"clipIds", json::Array{first}}});
  const std::string id = str(task.Find("id"));
  Data({{"action", "continuationState"}, {"clipId", id}, {"taskState", "completed"}});
  // A task is listed like a clip, with its state in "continuationState".
  EXPECT_EQ(str(Listed(id).Find("continuationState")), "completed");
  // A state outside the accepted ones is refused.
  EXPECT_EQ(ErrorOf({{"action", "continuationState"}, {"clipId", id}, {"taskState", "later"}}),
            "invalid continuation state");
}

TEST_F(ClipActionsTest, RecoveryFileNeedsThePassphrase) {
  const json::Value data = Data({{"action", "exportRecovery"}, {"passphrase", kPassphrase}});
  EXPECT_FALSE(str(data.Find("recovery")).empty());
  // A wrong passphrase gives an error and no recovery text.
  EXPECT_FALSE(ErrorOf({{"action", "exportRecovery"}, {"passphrase", "not the passphrase"}}).empty());
}

// While locked every library action meets the gate, before its handler.
TEST_F(ClipActionsTest, LockedLibraryRefusesEveryLibraryAction) {
  Data({{"action", "lock"}});
  // "values" is sent with every action so that config would pass its own check; the lock refusal
  // therefore comes from the gate.
  const char* actions[] = {"exportRecovery", "config",      "list",           "addText",
                           "favourite",      "favouriteAdd", "group",         "delete",
                           "setOCR",         "importFile",  "importFolder",   "importBytes",
                           "importShared",   "createContinuation", "continuationState", "export",
                           "exportLocal",    "clearUnused", "preview",        "documentPreview",
                           "thumbnail",      "imageThumbnail"};
  for (const char* action : actions) {
    EXPECT_EQ(ErrorOf({{"action", action}, {"values", json::Object{}}}), "请先登录并完成云端同步") << action;
  }
  // Unlocks again so the client is left signed in.
  Unlock();
}

}  // namespace
}  // namespace qb::bridge
