// Two core programs and the reference cloud service, driven the way a host
// drives them: request lines on standard input, response lines read back.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "base/json/loose.h"
#include "base/json/writer.h"
#include "cloud/testing/cloud_process.h"
#include "cmd/quenbrook-core/testing/core_process.h"

namespace qb {
namespace {

using cloud::testing::CloudProcess;
using cloud::testing::TempDir;
using testing::CoreProcess;

constexpr char kEmail[] = "ann@example.org";
constexpr char kPassA[] = "first device passphrase";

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

}  // namespace
}  // namespace qb
