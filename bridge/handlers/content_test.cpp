// Exports, previews and thumbnails through request lines on a signed-in
// client whose cloud endpoint is a scripted loopback server.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "base/encoding.h"
#include "base/json/loose.h"
#include "bridge/testing/ready_client_test_base.h"

namespace qb::bridge {
namespace {

using core::testing::ReadFile;
using sync::testing::Reply;

class ContentActionsTest : public testing::ReadyClientTest {
 protected:
  // Imports `content` under `name`; the new clip.
  static json::Value Import(std::string_view content, std::string_view name) {
    return Data({{"action", "importBytes"}, {"base64", Base64Encode(content)}, {"name", name}});
  }
  // Takes the clip's only chunk off this device and lets the server hand it
  // back; the sealed chunk.
  static std::string MoveChunkToServer(const json::Value& clip) {
    const std::string chunk = OnlyChunk(clip);
    const std::string path = VaultDir() + "/assets/" + chunk + ".bin";
    const std::string sealed = ReadFile(path);
    std::filesystem::remove(path);
    server().Answer("GET", "/assets/" + chunk, Reply(200, sealed));
    return sealed;
  }
  static std::string OnlyChunk(const json::Value& clip) {
    return str(clip.Find("parts")->as_array().at(0).Find("id"));
  }
  static std::string Decoded(const json::Value& data) {
    auto bytes = Base64Decode(str(data.Find("bytes")));
    return bytes ? std::string(bytes->begin(), bytes->end()) : "(not base64)";
  }
};

TEST_F(ContentActionsTest, PreviewOfATextClipHasNoBytes) {
  const std::string id = str(Data({{"action", "addText"}, {"text", "just words"}}).Find("id"));
  const json::Value preview = Data({{"action", "preview"}, {"clipId", id}});
  EXPECT_EQ(str(preview.Find("text")), "just words");
  EXPECT_EQ(str(preview.Find("type")), "text");
  EXPECT_TRUE(preview.Find("name")->is_null());
  EXPECT_TRUE(preview.Find("html")->is_null());
  EXPECT_FALSE(str(preview.Find("sourceDevice")).empty());
  EXPECT_TRUE(preview.Find("sourceDeviceInfo")->Find("current")->as_bool());
  EXPECT_EQ(preview.Find("bytes"), nullptr);
  const json::Value document = Data({{"action", "documentPreview"}, {"clipId", id}});
  EXPECT_EQ(document.Find("document"), nullptr);
  EXPECT_EQ(document.Find("documentError"), nullptr);
  EXPECT_EQ(ErrorOf({{"action", "preview"}, {"clipId", "no-such-clip"}}), "clip not found");
}

TEST_F(ContentActionsTest, DocumentPreviewGivesTheTextOrWhyThereIsNone) {
  const json::Value notes = Import("line one\nline two", "notes.TXT");
  const json::Value readable = Data({{"action", "documentPreview"}, {"clipId", str(notes.Find("id"))}});
  EXPECT_EQ(Decoded(readable), "line one\nline two");
  EXPECT_EQ(str(readable.Find("document")->Find("kind")), "text");
  EXPECT_EQ(str(readable.Find("document")->Find("text")), "line one\nline two");
  EXPECT_EQ(readable.Find("document")->Find("plainText"), nullptr);

  const json::Value broken = Import("not a zip archive", "report.docx");
  const json::Value answer = Data({{"action", "documentPreview"}, {"clipId", str(broken.Find("id"))}});
  EXPECT_EQ(Decoded(answer), "not a zip archive");
  EXPECT_FALSE(str(answer.Find("documentError")).empty());
  EXPECT_EQ(answer.Find("document"), nullptr);
  // The plain preview never extracts.
  EXPECT_EQ(Data({{"action", "preview"}, {"clipId", str(broken.Find("id"))}}).Find("documentError"), nullptr);
}

TEST_F(ContentActionsTest, ThumbnailsOnlyForImageClips) {
  const json::Value scan = Import("picture bytes", "scan.tif");  // a picture by name, a file by type
  ASSERT_EQ(str(scan.Find("type")), "file");
  for (const char* action : {"thumbnail", "imageThumbnail"}) {
    EXPECT_EQ(ErrorOf({{"action", action}, {"clipId", str(scan.Find("id"))}}), "此内容没有本机图片缩略图");
  }
  const json::Value photo = Import("png bytes", "photo.png");
  const json::Value thumbnail = Data({{"action", "thumbnail"}, {"clipId", str(photo.Find("id"))}});
  EXPECT_EQ(Decoded(thumbnail), "png bytes");
  EXPECT_EQ(str(thumbnail.Find("type")), "image");
  EXPECT_EQ(str(thumbnail.Find("name")), "photo.png");
}

// Only "export", the previews and "imageThumbnail" may fetch chunks that are
// not on this device.
TEST_F(ContentActionsTest, LocalActionsNeverFetchMissingChunks) {
  const std::string content(5000, 'p');
  const json::Value photo = Import(content, "far.png");
  const std::string id = str(photo.Find("id"));
  MoveChunkToServer(photo);
  const size_t requests = server().Requests().size();
  const std::string target = Scratch("exported-local.png");
  EXPECT_FALSE(ErrorOf({{"action", "exportLocal"}, {"clipId", id}, {"path", target}}).empty());
  EXPECT_FALSE(ErrorOf({{"action", "thumbnail"}, {"clipId", id}}).empty());
  EXPECT_EQ(server().Requests().size(), requests);
  EXPECT_FALSE(std::filesystem::exists(target));

  EXPECT_EQ(Decoded(Data({{"action", "imageThumbnail"}, {"clipId", id}})), content);
  EXPECT_EQ(server().Requests().size(), requests + 1);
  MoveChunkToServer(photo);
  Data({{"action", "export"}, {"clipId", id}, {"path", Scratch("exported.png")}});
  EXPECT_EQ(ReadFile(Scratch("exported.png")), content);
  EXPECT_EQ(server().Requests().size(), requests + 2);
  // What is here now is exported without the network.
  Data({{"action", "exportLocal"}, {"clipId", id}, {"path", target}});
  EXPECT_EQ(ReadFile(target), content);
  MoveChunkToServer(photo);
  EXPECT_EQ(Decoded(Data({{"action", "preview"}, {"clipId", id}})), content);
  EXPECT_EQ(server().Requests().size(), requests + 3);
}

TEST_F(ContentActionsTest, ClearUnusedCountsRemovedFiles) {
  const json::Value clip = Import("soon unused", "gone.bin");
  Data({{"action", "delete"}, {"clipId", str(clip.Find("id"))}});
  // The deleted clip's chunk was never uploaded, so nothing refers to it.
  const json::Value cleared = Data({{"action", "clearUnused"}});
  EXPECT_GE(std::stoll(cleared.Find("removed")->as_number().text), 1);
  EXPECT_EQ(std::stoll(Data({{"action", "clearUnused"}}).Find("removed")->as_number().text), 0);
}

// A client whose "imageThumbnail" waits a fifth of a second for its
// download instead of eight seconds.
class ThumbnailDeadlineTest : public ContentActionsTest {
 protected:
  static void SetUpTestSuite() {
    deadlines_.thumbnail_download = std::chrono::milliseconds(200);
    ContentActionsTest::SetUpTestSuite();
  }
  static void TearDownTestSuite() {
    ContentActionsTest::TearDownTestSuite();
    deadlines_ = {};
  }
};

TEST_F(ThumbnailDeadlineTest, ImageThumbnailGivesUpItsDownloadBeforeTheRequestDeadline) {
  const json::Value photo = Import("png bytes", "slow.png");
  const std::string id = str(photo.Find("id"));
  const std::string sealed = MoveChunkToServer(photo);
  sync::testing::CannedAnswer stuck;
  stuck.never_answer = true;
  server().Answer("GET", "/assets/" + OnlyChunk(photo), stuck);
  const size_t requests = server().Requests().size();

  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(ErrorOf({{"action", "imageThumbnail"}, {"clipId", id}}), "无法连接同步服务，请检查网络后重试");
  // Far below the request's own 60 seconds, which the download must not wait out.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
  EXPECT_EQ(server().Requests().size(), requests + 1);

  // The client is free again, and a chunk that arrives in time is shown.
  server().Answer("GET", "/assets/" + OnlyChunk(photo), Reply(200, sealed));
  EXPECT_EQ(Decoded(Data({{"action", "imageThumbnail"}, {"clipId", id}})), "png bytes");
}

}  // namespace
}  // namespace qb::bridge
