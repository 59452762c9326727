/*
 * Checks that a new engine reports the waiting status, no successful sync and this machine's
 * descriptor, and that SetDeviceInfo normalises what it is given. The remaining tests drive a
 * DeviceDirectory of their own against a scripted server. They check that it sends the descriptor
 * sealed under the vault key, stores its hash only after a timely success, sends again only when
 * the descriptor or the stored hash differs, and sends nothing while the vault is locked.
 */
#include "sync/engine.h"

#include <gtest/gtest.h>

#include "sync/device_directory.h"
#include "sync/device_session.h"
#include "base/sha256.h"
#include "base/json/reader.h"
#include "core/crypto/crypto.h"
#include "core/crypto/seal_contexts.h"
#include "core/vault/testing/vault_fixture.h"
#include "sync/testing/scripted_server.h"

namespace qb::sync {
namespace {

using testing::Reply;
using testing::ScriptedServer;

// The engine's state in memory, and the publication of its descriptor by
// the device directory with a session on the scripted server.
class EngineTest : public ::testing::Test {
 protected:
  // The constructor body runs after every member is built, so server_ can give its endpoint here
  // even though it is declared after engine_ and directory_.
  EngineTest() : created_(core::testing::CreateVault(dir_.path())), engine_(*created_.vault) {
    // Session() reads this endpoint and token back through StoredSession::Read, so every published
    // request goes to the scripted server.
    EXPECT_TRUE(created_.vault->UpdateConfig(json::Object{{"endpoint", server_.endpoint()}, {"token", "tok"}}));
  }

  DeviceSession Session() { return DeviceSession::Open(StoredSession::Read(*created_.vault).value()).value(); }
  std::string StoredHash() {
    const json::Object config = created_.vault->Snapshot().value().config_map();
    auto it = config.find(kDeviceInfoHashKey);
    // An absent key gives "", which the failure tests compare against.
    return it == config.end() ? std::string() : it->second.as_string();
  }
  // Counts every request the server received, failed and late ones included, so it counts
  // publication attempts.
  size_t Published() { return server_.Requests().size(); }

  core::testing::TempDir dir_;
  core::testing::CreatedVault created_;
  Engine engine_;
  // Separate from the engine's own directory and built with the default publish deadline, so the
  // tests can call it directly.
  DeviceDirectory directory_{*created_.vault, EngineDeadlines{}.publish};
  ScriptedServer server_;
  Context ctx_ = Context::Background();
};

TEST_F(EngineTest, StartsWaitingWithThisMachinesDescriptor) {
  EXPECT_EQ(engine_.StatusText(), kStatusWaiting);
  EXPECT_EQ(engine_.LastSuccess(), 0);
  EXPECT_EQ(engine_.deviceInfo(), defaultDeviceInfo());
  engine_.SetDeviceInfo({" Desk\t", "", "Mac", ""});
  // Surrounding whitespace is trimmed from the first field, and the capitalised "Mac" in the third
  // field becomes "unknown", while "mac" is kept in the tests below.
  EXPECT_EQ(engine_.deviceInfo(), (DeviceInfo{"Desk", "", "unknown", ""}));
}

TEST_F(EngineTest, PublishesTheSealedDescriptorOncePerChange) {
  server_.Answer("POST", "/devices/metadata", Reply(200, "{}"));
  directory_.SetDescriptor({"Desk", "Mac14,2", "mac", "14.1"});
  DeviceSession session = Session();
  directory_.Publish(ctx_, session);
  ASSERT_EQ(Published(), 1u);

  // The body names the descriptor sealed under the vault key for this device.
  const auto request = server_.Requests().at(0);
  EXPECT_TRUE(request.Has("x-dosvik-proof"));
  const json::Value body = json::Parse(request.body).value();
  const json::Value box_json = json::Parse(body.Find("nameCipher")->as_string()).value();
  const core::Box box = core::Box::FromJson(box_json).value();
  const core::State state = created_.vault->Snapshot().value();
  // Opening under the device-name context of this vault's device id checks that the seal is bound
  // to that device, not only to the key.
  const SecretBytes plain =
      core::Open(box, created_.vault->Credentials().value().key, core::DeviceNameContext(state.device_id)).value();
  const std::string expected = deviceNameBytes(directory_.descriptor());
  EXPECT_EQ(std::string(plain.begin(), plain.end()), expected);
  // The stored hash is the SHA-256 hex of the exact plaintext bytes; comparing against it is how a
  // repeat is recognised.
  EXPECT_EQ(StoredHash(), qb::Sha256Hex(expected));

  // Unchanged: nothing is sent again.
  directory_.Publish(ctx_, session);
  // The count stays at 1 because the stored hash still matches the descriptor.
  EXPECT_EQ(Published(), 1u);
  // Changed: published again.
  directory_.SetDescriptor({"Desk 2", "Mac14,2", "mac", "14.1"});
  directory_.Publish(ctx_, session);
  EXPECT_EQ(Published(), 2u);
}

TEST_F(EngineTest, AFailedPublicationIsRetriedNextTime) {
  server_.Answer("POST", "/devices/metadata", Reply(503, R"({"error":"unavailable"})"));
  DeviceSession session = Session();
  directory_.Publish(ctx_, session);
  EXPECT_EQ(Published(), 1u);
  // A 503 leaves the hash unstored, which is what makes the next call send again.
  EXPECT_EQ(StoredHash(), "");

  server_.Answer("POST", "/devices/metadata", Reply(200, "{}"));
  directory_.Publish(ctx_, session);
  EXPECT_EQ(Published(), 2u);
  EXPECT_EQ(StoredHash(), qb::Sha256Hex(deviceNameBytes(directory_.descriptor())));
}

// An answer that comes after the publication's deadline counts as a failure:
// the hash stays unstored and the next publication sends the descriptor again.
TEST_F(EngineTest, APublicationPastItsDeadlineIsDroppedAndRetried) {
  testing::CannedAnswer late = Reply(200, "{}");
  // The 30-second delay is far past the 100 ms deadline given to this directory below.
  late.delay = std::chrono::seconds(30);
  server_.Answer("POST", "/devices/metadata", late);
  DeviceDirectory directory(*created_.vault, std::chrono::milliseconds(100));
  DeviceSession session = Session();
  directory.Publish(ctx_, session);
  EXPECT_EQ(Published(), 1u);
  EXPECT_EQ(StoredHash(), "");
  EXPECT_FALSE(ctx_.Done()) << "the deadline belongs to the publication, not to the caller's context";

  server_.Answer("POST", "/devices/metadata", Reply(200, "{}"));
  directory.Publish(ctx_, session);
  EXPECT_EQ(Published(), 2u);
  EXPECT_EQ(StoredHash(), qb::Sha256Hex(deviceNameBytes(directory.descriptor())));
}

TEST_F(EngineTest, NothingIsPublishedWhileTheVaultIsLocked) {
  DeviceSession session = Session();
  created_.vault->Lock();
  directory_.Publish(ctx_, session);
  // Not even an attempt reaches the server, unlike the failure cases, which count one request
  // each.
  EXPECT_EQ(Published(), 0u);
}

}  // namespace
}  // namespace qb::sync
