// Attachment windows of content that is not on this device: the backend
// fetches the missing chunks through the sync engine first.
#include "bridge/agent/agent_backend.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "base/encoding.h"
#include "base/files.h"
#include "core/attachments/attachments.h"
#include "core/vault/testing/shared_vault.h"
#include "sync/testing/scripted_server.h"

namespace qb::bridge {
namespace {

using core::testing::Pattern;
using core::testing::ReadFile;
using sync::testing::Reply;
using sync::testing::ScriptedServer;

constexpr size_t kFileBytes = 1000;

// A one-chunk file clip whose chunk file is gone from this device but is
// served by the cloud (a scripted loopback server).
class AgentBackendTest : public core::testing::SharedVaultTest {
 protected:
  void SetUp() override {
    SharedVaultTest::SetUp();
    ASSERT_TRUE(v().UpdateConfig(
        json::Object{{"endpoint", server_.endpoint()}, {"token", "tok"}, {"accountId", "acct-1"}}));
    content_ = Pattern(kFileBytes);
    const json::Value clip = core::ImportBytes(v(), content_, "a.bin", std::nullopt).value();
    id_ = clip.Find("id")->as_string();
    chunk_ = clip.Find("parts")->as_array().at(0).Find("id")->as_string();
    chunk_path_ = core::AssetPath(v(), chunk_).value();
    sealed_ = ReadFile(chunk_path_);
    ASSERT_EQ(::unlink(chunk_path_.c_str()), 0);
  }

  Result<json::Value> ReadWindow() {
    return backend_.Execute(ctx_, agent::ToolOf(agent::ToolId::kReadAttachment), json::Object{{"id", id_}});
  }

  const Context ctx_ = Context::Background();
  ScriptedServer server_;
  sync::Engine engine_{v()};
  AgentBackend backend_{v(), engine_, [] {}};
  std::string content_;
  std::string id_;
  std::string chunk_;
  std::string chunk_path_;
  std::string sealed_;
};

TEST_F(AgentBackendTest, ReadAttachmentDownloadsWhatIsNotOnThisDevice) {
  server_.Answer("GET", "/assets/" + chunk_, Reply(200, sealed_));
  const auto window = ReadWindow();
  ASSERT_TRUE(window.has_value()) << window.error().text();
  const auto bytes = Base64Decode(window->Find("base64")->as_string());
  ASSERT_TRUE(bytes.has_value());
  EXPECT_EQ(std::string(bytes->begin(), bytes->end()), content_);
  EXPECT_FALSE(window->Find("hasMore")->as_bool());
  EXPECT_EQ(ReadFile(chunk_path_), sealed_);

  // Once here, the content is read without asking the cloud again.
  const size_t requests = server_.Requests().size();
  EXPECT_TRUE(ReadWindow().has_value());
  EXPECT_EQ(server_.Requests().size(), requests);
}

TEST_F(AgentBackendTest, ReadAttachmentFailsWhenTheDownloadFails) {
  std::string damaged = sealed_;
  damaged[50] ^= 1;
  struct Case {
    const char* what;
    std::optional<std::string> served;  // nullopt: nothing served yet (404)
    bool signed_in;
  };
  const Case cases[] = {
      {"chunk missing in the cloud", std::nullopt, true},
      {"damaged chunk", damaged, true},
      {"signed out", sealed_, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.served) server_.Answer("GET", "/assets/" + chunk_, Reply(200, *c.served));
    if (!c.signed_in) {
      ASSERT_TRUE(v().UpdateConfig(json::Object{{"token", nullptr}, {"endpoint", nullptr}}));
    }
    const auto window = ReadWindow();
    ASSERT_FALSE(window.has_value());
    EXPECT_EQ(window.error().text(), "attachment_download_failed");
    EXPECT_FALSE(LinkStat(chunk_path_).has_value());
  }
}

}  // namespace
}  // namespace qb::bridge
