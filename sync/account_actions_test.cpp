// Devices, account actions, recovery files and on-demand downloads of one
// device against the scripted server.
#include <gtest/gtest.h>

#include "base/files.h"
#include "base/json/loose.h"
#include "base/json/writer.h"
#include "core/attachments/attachments.h"
#include "core/crypto/crypto.h"
#include "core/crypto/seal_contexts.h"
#include "core/vault/testing/shared_vault.h"
#include "core/vault/testing/vault_fixture.h"
#include "sync/engine.h"
#include "sync/session.h"
#include "protocol/statement_signature.h"
#include "sync/testing/scripted_server.h"

namespace qb::sync {
namespace {

using core::testing::kPassphrase;
using testing::Reply;
using testing::ScriptedServer;

// This account id is written into the config at setup and signed into the enroll statement that
// AnswerDevices serves.
constexpr char kAccount[] = "acct-1";

// A test helper that expects marshalling to succeed and returns the compact text.
std::string Text(const json::Value& v) { return json::Marshal(v).value(); }

// Every test starts from a shared vault whose config points at the scripted server, with token
// "tok" and kAccount. Engine calls therefore go out signed in, unless a test clears the token.
class AccountActionsTest : public core::testing::SharedVaultTest {
 protected:
  void SetUp() override {
    SharedVaultTest::SetUp();
    // The endpoint, token and account id are stored together so that Engine reads a complete
    // session.
    ASSERT_TRUE(v().UpdateConfig(
        json::Object{{"endpoint", server_.endpoint()}, {"token", "tok"}, {"accountId", kAccount}}));
  }
  // Reads the member from a fresh snapshot on each call. A missing member comes back as a null
  // Value, so is_null checks cover both a removed and a nulled setting.
  json::Value Config(const std::string& key) {
    const core::State state = v().Snapshot().value();
    const json::Value* value = ConfigMember(state.config_map(), key);
    return value == nullptr ? json::Value() : *value;
  }
  // This device as the service lists it, its descriptor sealed as `plain`.
  void AnswerDevices(const std::string& plain) {
    const core::State s = v().Snapshot().value();
    const core::Access access = v().Access(kPassphrase).value();
    // The elements follow the enroll layout (tag, account, vault, device, public key, challenge)
    // and are signed with the root secret, which makes a certificate the engine can check.
    const std::string proof =
        protocol::SignStatement(access.secrets.root_secret, json::Array{"enroll", kAccount, access.envelope.vault_id,
                                                                        s.device_id, s.device_public, "ch"})
            .value();
    // The descriptor is sealed under the vault key with a context naming this device, matching how
    // the engine opens a device's name.
    const core::Box box = core::Seal(plain, access.secrets.key, core::DeviceNameContext(s.device_id)).value();
    // The values revoked 1 and seen 6 are what the directory test expects to find copied into the
    // settings.
    const json::Value device = json::Object{
        {"id", s.device_id},
        {"public_key", s.device_public},
        {"name_cipher", Text(box.ToJson())},
        {"certificate", Text(json::Object{{"challenge", "ch"}, {"proof", proof}})},
        {"revoked", 1},
        {"created", 5},
        {"seen", 6}};
    server_.Answer("GET", "/devices", Reply(200, Text(json::Object{{"devices", json::Array{device}}})));
  }

  ScriptedServer server_;
  Engine engine_{v()};
  Context ctx_ = Context::Background();
};

TEST_F(AccountActionsTest, DevicesFillTheDirectoryFromTheSealedDescriptors) {
  AnswerDevices("Old Laptop");  // published by an older device as a bare name
  const auto devices = engine_.Devices(ctx_);
  ASSERT_TRUE(devices) << devices.error().text();
  ASSERT_EQ(devices->size(), 1u);
  const std::string id = v().Snapshot().value().device_id;
  // The directory is keyed by device id, and each entry carries the opened name and the listing's
  // fields.
  const json::Value entry = *Config("deviceDirectory").Find(id);
  EXPECT_EQ(entry.Find("name")->as_string(), "Old Laptop");
  // A bare-name descriptor carries no platform, so the entry falls back to "unknown".
  EXPECT_EQ(entry.Find("platform")->as_string(), "unknown");
  EXPECT_TRUE(entry.Find("revoked")->as_bool());
  EXPECT_EQ(qb::integer(entry.Find("seen")), 6);
}

TEST_F(AccountActionsTest, WithoutSessionNothingIsSent) {
  // Clearing only the token is enough to leave the engine signed out.
  ASSERT_TRUE(v().UpdateConfig(json::Object{{"token", nullptr}}));
  EXPECT_TRUE(engine_.Devices(ctx_).value().empty());
  EXPECT_TRUE(engine_.Events(ctx_).value().empty());
  // Disconnect still succeeds and sets the signed-out status when there is no session to end.
  EXPECT_TRUE(engine_.Disconnect(ctx_));
  EXPECT_EQ(engine_.StatusText(), kStatusSignedOut);
  EXPECT_TRUE(server_.Requests().empty());
}

TEST_F(AccountActionsTest, DisconnectReportsAnUnconfirmedSignOutOnlyInTheStatus) {
  struct Case {
    int status;
    std::string status_text;
  };
  // A 401 counts as already signed out, while a 500 leaves the sign-out unconfirmed. In both cases
  // the local token is gone and the account id stays.
  for (const Case& c : {Case{401, kStatusSignedOut}, Case{500, kStatusSignOutUnconfirmed}}) {
    // The token is restored on each round, because the previous Disconnect cleared it.
    ASSERT_TRUE(v().UpdateConfig(json::Object{{"token", "tok"}}));
    server_.Answer("POST", "/logout", Reply(c.status, "{\"error\":\"x\"}"));
    EXPECT_TRUE(engine_.Disconnect(ctx_));
    EXPECT_EQ(engine_.StatusText(), c.status_text);
    EXPECT_TRUE(Config("token").is_null());
    EXPECT_EQ(Config("accountId").as_string(), kAccount);
  }
}

TEST_F(AccountActionsTest, DeletionReceiptsAreCheckedBeforeAnythingIsStored) {
  // Each case is rejected for one reason: an 81-character id, a space, non-ASCII bytes, an unknown
  // state, or a created time of 0. The last case is valid at exactly 80 characters.
  const std::vector<std::pair<json::Value, bool>> answers = {
      {json::Object{{"requestId", std::string(81, 'a')}, {"state", "requested"}, {"created", 1}}, false},
      {json::Object{{"requestId", "has space"}, {"state", "requested"}, {"created", 1}}, false},
      {json::Object{{"requestId", "caf\xc3\xa9"}, {"state", "requested"}, {"created", 1}}, false},
      {json::Object{{"requestId", "req-1"}, {"state", "pending"}, {"created", 1}}, false},
      {json::Object{{"requestId", "req-1"}, {"state", "requested"}, {"created", 0}}, false},
      {json::Object{{"requestId", std::string(80, 'a')}, {"state", "completed"}, {"created", 1}}, true},
  };
  // Without the user's confirmation the request is refused before anything is sent.
  EXPECT_EQ(engine_.RequestAccountDeletion(ctx_, false).error().text(), kConfirmDeletion);
  EXPECT_TRUE(server_.Requests().empty());
  for (const auto& [answer, valid] : answers) {
    SCOPED_TRACE(Text(answer));
    server_.Answer("POST", "/account/deletion", Reply(200, Text(answer)));
    const auto receipt = engine_.RequestAccountDeletion(ctx_, true);
    if (!valid) {
      EXPECT_EQ(receipt.error().text(), kInvalidDeletionReceipt);
      // A rejected receipt leaves the session in place.
      EXPECT_EQ(Config("token").as_string(), "tok");
      continue;
    }
    ASSERT_TRUE(receipt);
    EXPECT_TRUE(Config("token").is_null());
    EXPECT_TRUE(Config("accountId").is_null());
    // Settings hold the form a re-read gives (members in key order).
    EXPECT_EQ(Text(Config("accountDeletionRequest")), Text(qb::clone(*receipt).value()));
    EXPECT_EQ(engine_.StatusText(), kStatusDeletionRequested);
  }
}

TEST_F(AccountActionsTest, RevokingThisDeviceOrWithAWrongPassphraseSendsNoRevocation) {
  const std::string self = v().Snapshot().value().device_id;
  // Revoking this device is refused before any request.
  EXPECT_EQ(engine_.Revoke(ctx_, self, kPassphrase).error().text(), kRevokeSelf);
  const core::Envelope env = v().Envelope().value();
  // The vault record is served so that revocation gets past reading the vault. The wrong
  // passphrase must then stop it before the revoke request.
  server_.Answer("GET", "/vault", Reply(200, Text(json::Object{{"vault", json::Object{{"id", env.vault_id},
                                                                                      {"root_key", env.root_public},
                                                                                      {"epoch", 1},
                                                                                      {"version", 3}}}})));
  EXPECT_FALSE(engine_.Revoke(ctx_, "other-device", "not the passphrase at all"));
  for (const auto& r : server_.Requests()) EXPECT_NE(r.target, "/devices/revoke");
}

TEST_F(AccountActionsTest, ARecoveryFileWithoutSignInRestoresLocally) {
  const std::string file = v().ExportRecovery(kPassphrase).value();
  // Validation opens only the file, here reporting its vault id, without the passphrase.
  EXPECT_EQ(engine_.ValidateRecovery(file).value().at("vaultId").as_string(), v().Envelope().value().vault_id);
  const auto imported = engine_.ImportRecovery(ctx_, file, kPassphrase);
  ASSERT_TRUE(imported) << imported.error().text();
  EXPECT_EQ(imported->at("state").as_string(), "connected");
  EXPECT_TRUE(server_.Requests().empty());
  // Unlocking the cloud vault needs a sign-in in progress, which a recovery import does not start.
  EXPECT_EQ(engine_.UnlockCloudVault(ctx_, "password", kPassphrase).error().text(), kSignInFirst);
}

TEST_F(AccountActionsTest, DownloadAssetsFetchesOnlyWhatIsMissingOrDamaged) {
  // 1000 bytes is expected to fit in one part, whose sealed chunk file is read back as the
  // reference.
  const json::Value clip = core::ImportBytes(v(), core::testing::Pattern(1000), "a.bin", std::nullopt).value();
  const std::string id = clip.Find("id")->as_string();
  const json::Value part = clip.Find("parts")->as_array().at(0);
  const std::string chunk = part.Find("id")->as_string();
  const std::string path = core::AssetPath(v(), chunk).value();
  const std::string sealed = core::testing::ReadFile(path);

  // The endpoint and token are cleared, so any download attempt would have nowhere to go.
  ASSERT_TRUE(v().UpdateConfig(json::Object{{"token", nullptr}, {"endpoint", nullptr}}));
  EXPECT_TRUE(engine_.DownloadAssets(ctx_, id));  // all here: no request, even without session
  EXPECT_TRUE(server_.Requests().empty());

  // Dropping the first byte damages the stored chunk; with no session it cannot be fetched again,
  // so kAssetNotHere is reported.
  core::testing::WriteFile(path, sealed.substr(1));
  EXPECT_EQ(engine_.DownloadAssets(ctx_, id).error().text(), kAssetNotHere);

  ASSERT_TRUE(v().UpdateConfig(json::Object{{"token", "tok"}, {"endpoint", server_.endpoint()}}));
  std::string damaged = sealed;
  // Flipping one bit at offset 50 makes the served copy fail its check, so it is refused and not
  // stored.
  damaged[50] ^= 1;
  server_.Answer("GET", "/assets/" + chunk, Reply(200, damaged));
  EXPECT_EQ(engine_.DownloadAssets(ctx_, id).error().text(), kDownloadDamaged);
  server_.Answer("GET", "/assets/" + chunk, Reply(200, sealed));
  ASSERT_TRUE(engine_.DownloadAssets(ctx_, id));
  EXPECT_EQ(core::testing::ReadFile(path), sealed);
  const std::vector<std::string> names = ListDir(DirName(path)).value();
  // A finished download leaves no ".download-" temporary file beside the chunk.
  for (const std::string& name : names) EXPECT_FALSE(name.starts_with(".download-"));
}

}  // namespace
}  // namespace qb::sync
