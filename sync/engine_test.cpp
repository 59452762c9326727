#include "sync/engine.h"

#include <gtest/gtest.h>

#include "base/sha256.h"
#include "base/json/reader.h"
#include "core/crypto/crypto.h"
#include "core/vault/testing/vault_fixture.h"
#include "sync/testing/scripted_server.h"

namespace qb::sync {
namespace {

using testing::Reply;
using testing::ScriptedServer;

class EngineTest : public ::testing::Test {
 protected:
  EngineTest() : created_(core::testing::CreateVault(dir_.path())), engine_(*created_.vault) {}

  API SignedAPI() {
    API api = API::NewAPI(server_.endpoint()).value();
    api.set_signing_secret(created_.vault->Snapshot().value().device_secret);
    return api;
  }
  std::string StoredHash() {
    const json::Object config = created_.vault->Snapshot().value().config_map();
    auto it = config.find(kDeviceInfoHashKey);
    return it == config.end() ? std::string() : it->second.as_string();
  }
  size_t Published() { return server_.Requests().size(); }

  core::testing::TempDir dir_;
  core::testing::CreatedVault created_;
  Engine engine_;
  ScriptedServer server_;
  Context ctx_ = Context::Background();
};

TEST_F(EngineTest, StartsWaitingWithThisMachinesDescriptor) {
  EXPECT_EQ(engine_.Status(), kStatusWaiting);
  EXPECT_EQ(engine_.LastSuccess(), 0);
  EXPECT_EQ(engine_.deviceInfo(), defaultDeviceInfo());
  engine_.SetDeviceInfo({" Desk\t", "", "Mac", ""});
  EXPECT_EQ(engine_.deviceInfo(), (DeviceInfo{"Desk", "", "unknown", ""}));
}

TEST_F(EngineTest, PublishesTheSealedDescriptorOncePerChange) {
  server_.Answer("POST", "/devices/metadata", Reply(200, "{}"));
  engine_.SetDeviceInfo({"Desk", "Mac14,2", "mac", "14.1"});
  API api = SignedAPI();
  engine_.publishDeviceInfo(ctx_, api, "tok");
  ASSERT_EQ(Published(), 1u);

  // The body names the descriptor sealed under the vault key for this device.
  const auto request = server_.Requests().at(0);
  EXPECT_TRUE(request.Has("x-dosvik-proof"));
  const json::Value body = json::Parse(request.body).value();
  const json::Value box_json = json::Parse(body.Find("nameCipher")->as_string()).value();
  const core::Box box = core::Box::FromJson(box_json).value();
  const core::State state = created_.vault->Snapshot().value();
  const SecretBytes plain = core::Open(box, created_.vault->Credentials().value().key, "device:" + state.device_id).value();
  const std::string expected = deviceNameBytes(engine_.deviceInfo());
  EXPECT_EQ(std::string(plain.begin(), plain.end()), expected);
  EXPECT_EQ(StoredHash(), qb::Sha256Hex(expected));

  // Unchanged: nothing is sent again.
  engine_.publishDeviceInfo(ctx_, api, "tok");
  EXPECT_EQ(Published(), 1u);
  // Changed: published again.
  engine_.SetDeviceInfo({"Desk 2", "Mac14,2", "mac", "14.1"});
  engine_.publishDeviceInfo(ctx_, api, "tok");
  EXPECT_EQ(Published(), 2u);
}

TEST_F(EngineTest, AFailedPublicationIsRetriedNextTime) {
  server_.Answer("POST", "/devices/metadata", Reply(503, R"({"error":"unavailable"})"));
  API api = SignedAPI();
  engine_.publishDeviceInfo(ctx_, api, "tok");
  EXPECT_EQ(Published(), 1u);
  EXPECT_EQ(StoredHash(), "");

  server_.Answer("POST", "/devices/metadata", Reply(200, "{}"));
  engine_.publishDeviceInfo(ctx_, api, "tok");
  EXPECT_EQ(Published(), 2u);
  EXPECT_EQ(StoredHash(), qb::Sha256Hex(deviceNameBytes(engine_.deviceInfo())));
}

// An answer that comes after the publication's deadline counts as a failure:
// the hash stays unstored and the next publication sends the descriptor again.
TEST_F(EngineTest, APublicationPastItsDeadlineIsDroppedAndRetried) {
  testing::CannedAnswer late = Reply(200, "{}");
  late.delay = std::chrono::seconds(30);
  server_.Answer("POST", "/devices/metadata", late);
  Engine engine(*created_.vault, {.publish = std::chrono::milliseconds(100)});
  API api = SignedAPI();
  engine.publishDeviceInfo(ctx_, api, "tok");
  EXPECT_EQ(Published(), 1u);
  EXPECT_EQ(StoredHash(), "");
  EXPECT_FALSE(ctx_.Done()) << "the deadline belongs to the publication, not to the caller's context";

  server_.Answer("POST", "/devices/metadata", Reply(200, "{}"));
  engine.publishDeviceInfo(ctx_, api, "tok");
  EXPECT_EQ(Published(), 2u);
  EXPECT_EQ(StoredHash(), qb::Sha256Hex(deviceNameBytes(engine.deviceInfo())));
}

TEST_F(EngineTest, NothingIsPublishedWhileTheVaultIsLocked) {
  API api = SignedAPI();
  created_.vault->Lock();
  engine_.publishDeviceInfo(ctx_, api, "tok");
  EXPECT_EQ(Published(), 0u);
}

}  // namespace
}  // namespace qb::sync
