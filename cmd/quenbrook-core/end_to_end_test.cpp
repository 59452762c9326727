// Two core programs and the reference cloud service, driven the way a host
// drives them: request lines on standard input, response lines read back.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

#include "base/json/loose.h"
#include "base/json/writer.h"
#include "cloud/testing/cloud_process.h"
#include "cmd/quenbrook-core/testing/core_process.h"
#include "sync/testing/pairing_fixtures.h"

namespace qb {
namespace {

using cloud::testing::CloudProcess;
using cloud::testing::TempDir;
using sync::testing::TypedPairingCode;
using testing::CoreProcess;

constexpr char kEmail[] = "ann@example.org";
constexpr char kPassA[] = "first device passphrase";
constexpr char kPassB[] = "second device passphrase";
// Device keys the host keeps for carrying a sign-in across a restart.
constexpr char kDeviceKey[] = "AQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQE=";
constexpr char kOtherDeviceKey[] = "AgICAgICAgICAgICAgICAgICAgICAgICAgICAgICAgI=";

std::string Text(const json::Value& v) { return json::Marshal(v).value_or(""); }

class CoreEndToEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    cloud_ = CloudProcess::Start(data_.Join("cloud"));
    ASSERT_NE(cloud_, nullptr);
    a_ = CoreProcess::Start(QB_CORE_PROGRAM, data_.Join("a"));
    b_ = CoreProcess::Start(QB_CORE_PROGRAM, data_.Join("b"));
    ASSERT_NE(a_, nullptr);
    ASSERT_NE(b_, nullptr);
  }
  void TearDown() override {
    EXPECT_EQ(a_->Finish(), 0);
    EXPECT_EQ(b_->Finish(), 0);
  }

  // The response's "data" after checking that it succeeded.
  static json::Value Ok(const json::Value& response) {
    EXPECT_TRUE(response.Find("ok") != nullptr && response.Find("ok")->as_bool()) << Text(response);
    const json::Value* data = response.Find("data");
    return data != nullptr ? *data : json::Value();
  }
  // The development code the service answers to a code request.
  std::string Code(CoreProcess& core) {
    const json::Value sent = Ok(core.Ask(json::Object{{"action", "requestCode"}, {"endpoint", cloud_->url()}, {"email", kEmail}}));
    return str(sent.Find("devCode"));
  }
  json::Value Connect(CoreProcess& core, const std::string& passphrase, bool recovery) {
    return core.Ask(json::Object{{"action", "connect"},
                                 {"endpoint", cloud_->url()},
                                 {"email", kEmail},
                                 {"code", Code(core)},
                                 {"passphrase", passphrase},
                                 {"recovery", recovery}});
  }
  static json::Value Config(CoreProcess& core) {
    const json::Value report = Ok(core.Ask(json::Object{{"action", "status"}}));
    const json::Value* config = report.Find("config");
    return config != nullptr ? *config : json::Value();
  }

  // A creates the account's cloud vault; B joins it with the recovery
  // secret A's connection handed back.
  void SignInBoth() {
    const json::Value created = Ok(Connect(*a_, kPassA, false));
    const std::string recovery = str(created.Find("recovery"));
    ASSERT_FALSE(recovery.empty());
    EXPECT_EQ(Text(Ok(Connect(*b_, recovery, true))), "{}");
    for (CoreProcess* core : {a_.get(), b_.get()}) {
      const json::Value config = Config(*core);
      EXPECT_TRUE(config.Find("connected")->as_bool()) << Text(config);
      EXPECT_EQ(str(config.Find("email")), kEmail);
    }
  }

  static std::string VaultId(CoreProcess& core) {
    return str(Ok(core.Ask(json::Object{{"action", "status"}})).Find("vaultId"));
  }

  static int64_t Pending(CoreProcess& core) {
    const json::Value report = Ok(core.Ask(json::Object{{"action", "status"}}));
    return integer(report.Find("pending"));
  }
  // True once the core's outbox is empty, polled without asking it to sync:
  // the background loop uploads changes by itself about a second after a
  // change. Each poll holds the client's mutex for a moment, and a pass that
  // finds it held waits for the next tick, so polls are sparse and the wait
  // covers one 30-second tick.
  static bool UploadedByItself(CoreProcess& core) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    for (int i = 0; i < 200; ++i) {
      if (Pending(core) == 0) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return false;
  }
  // The ids of B's library after a sync.
  std::vector<std::string> SyncedIdsOnB() {
    Ok(b_->Ask(json::Object{{"action", "sync"}}));
    const json::Value list = Ok(b_->Ask(json::Object{{"action", "list"}}));
    std::vector<std::string> ids;
    for (const json::Value& clip : objects(&list)) ids.push_back(str(clip.Find("id")));
    return ids;
  }

  TempDir data_;
  std::unique_ptr<CloudProcess> cloud_;
  std::unique_ptr<CoreProcess> a_;
  std::unique_ptr<CoreProcess> b_;
};

TEST_F(CoreEndToEndTest, TwoDevicesSignInAndSeeEachOther) {
  // Before sign-in the library is behind the gate.
  EXPECT_EQ(Text(a_->Ask(json::Object{{"action", "list"}, {"id", 1}})),
            R"({"error":"请先登录并完成云端同步","id":1,"ok":false})");
  ASSERT_NO_FATAL_FAILURE(SignInBoth());
  const json::Value devices = Ok(a_->Ask(json::Object{{"action", "devices"}}));
  ASSERT_EQ(objects(&devices).size(), 2u) << Text(devices);
  const json::Value synced = Ok(b_->Ask(json::Object{{"action", "sync"}}));
  EXPECT_EQ(str(synced.Find("status")), "历史已保存到云端；附件按需缓存");
}

TEST_F(CoreEndToEndTest, ChangesTravelWithoutASyncRequest) {
  ASSERT_NO_FATAL_FAILURE(SignInBoth());
  const json::Value clip = Ok(a_->Ask(json::Object{{"action", "addText"}, {"text", "written on A"}}));
  const std::string text_id = str(clip.Find("id"));
  ASSERT_FALSE(text_id.empty());
  EXPECT_TRUE(UploadedByItself(*a_));
  std::vector<std::string> ids = SyncedIdsOnB();
  EXPECT_NE(std::find(ids.begin(), ids.end(), text_id), ids.end());

  // A document travels as chunks, fetched by B when it is first shown.
  const std::string content = "{\\rtf1\\ansi Quarterly {\\b notes} for B}";
  const std::string source = data_.Join("notes.rtf");
  {
    std::ofstream(source, std::ios::binary) << content;
  }
  const json::Value file = Ok(a_->Ask(json::Object{{"action", "importFile"}, {"path", source}}));
  const std::string file_id = str(file.Find("id"));
  EXPECT_TRUE(UploadedByItself(*a_));
  ids = SyncedIdsOnB();
  EXPECT_NE(std::find(ids.begin(), ids.end(), file_id), ids.end());
  const json::Value preview = Ok(b_->Ask(json::Object{{"action", "documentPreview"}, {"clipId", file_id}}));
  const json::Value* document = preview.Find("document");
  ASSERT_NE(document, nullptr) << Text(preview);
  EXPECT_NE(str(document->Find("plainText")).find("Quarterly notes for B"), std::string::npos) << Text(preview);
  const std::string target = data_.Join("exported.rtf");
  Ok(b_->Ask(json::Object{{"action", "export"}, {"clipId", file_id}, {"path", target}}));
  std::ifstream exported(target, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(exported), {}), content);

  // A deletion propagates the same way.
  Ok(a_->Ask(json::Object{{"action", "delete"}, {"clipId", text_id}}));
  EXPECT_TRUE(UploadedByItself(*a_));
  ids = SyncedIdsOnB();
  EXPECT_EQ(std::find(ids.begin(), ids.end(), text_id), ids.end());
}

TEST_F(CoreEndToEndTest, APendingPairingSurvivesARestartOfTheNewDevice) {
  ASSERT_FALSE(str(Ok(Connect(*a_, kPassA, false)).Find("recovery")).empty());
  const std::string text_id = str(Ok(a_->Ask(json::Object{{"action", "addText"}, {"text", "written on A"}})).Find("id"));
  ASSERT_FALSE(text_id.empty());
  Ok(a_->Ask(json::Object{{"action", "sync"}}));

  // B signs in to the same account but cannot open its vault by itself.
  const json::Value joined = Ok(b_->Ask(json::Object{{"action", "autoConnect"},
                                                     {"endpoint", cloud_->url()},
                                                     {"email", kEmail},
                                                     {"code", Code(*b_)},
                                                     {"passphrase", kPassB}}));
  ASSERT_EQ(str(joined.Find("state")), "vaultPasswordRequired") << Text(joined);
  const json::Value renewed = Ok(b_->Ask(json::Object{{"action", "renewPairing"}}));
  const json::Value* pairing = renewed.Find("pairing");
  ASSERT_NE(pairing, nullptr) << Text(renewed);
  const std::string code = str(pairing->Find("code"));
  const std::string fingerprint = str(pairing->Find("fingerprint"));
  ASSERT_EQ(code.size(), 12u) << Text(renewed);
  ASSERT_EQ(fingerprint.size(), 16u) << Text(renewed);

  // The host carries the sign-in across a restart of B's core.
  const json::Value exported = Ok(b_->Ask(json::Object{{"action", "exportPendingSession"}, {"passphrase", kDeviceKey}}));
  ASSERT_FALSE(str(&exported).empty()) << Text(exported);
  ASSERT_EQ(b_->Finish(), 0) << "the first B process did not end cleanly";
  b_ = CoreProcess::Start(QB_CORE_PROGRAM, data_.Join("b"));
  ASSERT_NE(b_, nullptr);
  const json::Value wrong_key = b_->Ask(
      json::Object{{"action", "restorePendingSession"}, {"text", exported}, {"passphrase", kOtherDeviceKey}});
  ASSERT_NE(wrong_key.Find("ok"), nullptr) << Text(wrong_key);
  EXPECT_FALSE(wrong_key.Find("ok")->as_bool()) << "restored under another device key: " << Text(wrong_key);
  // The new process holds no sign-in until the right key restores it.
  EXPECT_EQ(str(b_->Ask(json::Object{{"action", "completePairing"}, {"passphrase", kPassB}}).Find("error")),
            "请先登录并生成授权码");
  Ok(b_->Ask(json::Object{{"action", "restorePendingSession"}, {"text", exported}, {"passphrase", kDeviceKey}}));

  // A approves the code as a person types it, after comparing the fingerprint.
  const json::Value seen = Ok(a_->Ask(json::Object{{"action", "inspectPairing"}, {"code", TypedPairingCode(code)}}));
  EXPECT_EQ(str(seen.Find("fingerprint")), fingerprint) << Text(seen);
  const json::Value approved = Ok(a_->Ask(
      json::Object{{"action", "approvePairing"}, {"code", TypedPairingCode(code)}, {"passphrase", kPassA}, {"text", fingerprint}}));
  ASSERT_TRUE(approved.Find("approved") != nullptr && approved.Find("approved")->as_bool()) << Text(approved);

  const json::Value completed = Ok(b_->Ask(json::Object{{"action", "completePairing"}, {"passphrase", kPassB}}));
  ASSERT_EQ(str(completed.Find("state")), "connected") << Text(completed);
  const std::vector<std::string> ids = SyncedIdsOnB();
  EXPECT_NE(std::find(ids.begin(), ids.end(), text_id), ids.end()) << "A's text is missing on the paired B";
  const std::string vault_id = VaultId(*a_);
  EXPECT_FALSE(vault_id.empty());
  EXPECT_EQ(VaultId(*b_), vault_id);
}

}  // namespace
}  // namespace qb
