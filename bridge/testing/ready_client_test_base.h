#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "base/json/reader.h"
#include "bridge/client.h"
#include "bridge/testing/ready_vault.h"
#include "core/vault/testing/vault_fixture.h"
#include "sync/testing/scripted_server.h"

namespace qb::bridge::testing {

// One client over a signed-in vault, unlocked, shared by the tests of a
// suite (unlocking costs a password derivation). Its endpoint is a scripted
// loopback server, so a test can answer downloads and see every request.
// Tests add what they need and find it by id: the library is not emptied
// between them.
class ReadyClientTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new core::testing::TempDir();
    server_ = new sync::testing::ScriptedServer();
    ASSERT_TRUE(MakeReadyVault(VaultDir(), core::testing::kPassphrase, server_->endpoint()).has_value());
    client_ = Client::NewClient(VaultDir(), kQuietLoop, deadlines_).release();
    Unlock();
  }
  static void TearDownTestSuite() {
    delete client_;
    delete server_;
    delete dir_;
  }

  static std::string VaultDir() { return dir_->Join("vault"); }
  // A scratch path beside the vault for files to import and export to.
  static std::string Scratch(std::string_view name) { return dir_->Join(name); }
  static sync::testing::ScriptedServer& server() { return *server_; }

  static void Unlock() {
    const json::Value answer = Ask({{"action", "unlock"}, {"passphrase", core::testing::kPassphrase}});
    ASSERT_TRUE(answer.Find("ok")->as_bool());
  }
  // The response to one request line made of `members`.
  static json::Value Ask(json::Object members) { return AskLine(RequestLine(std::move(members))); }
  static json::Value AskLine(const std::string& line) {
    const std::string text = client_->Invoke(line);
    auto parsed = json::Parse(text);
    EXPECT_TRUE(parsed.has_value()) << text;
    return parsed.value_or(json::Value());
  }
  // The data of an answer that must succeed (null when it has none).
  static json::Value Data(json::Object members) {
    const json::Value answer = Ask(std::move(members));
    const json::Value* error = answer.Find("error");
    EXPECT_EQ(error, nullptr) << error->as_string();
    const json::Value* data = answer.Find("data");
    return data != nullptr ? *data : json::Value();
  }
  // The error of an answer ("" when it succeeded).
  static std::string ErrorOf(json::Object members) {
    const json::Value answer = Ask(std::move(members));
    const json::Value* error = answer.Find("error");
    return error != nullptr ? error->as_string() : "";
  }

  inline static core::testing::TempDir* dir_ = nullptr;
  inline static sync::testing::ScriptedServer* server_ = nullptr;
  inline static Client* client_ = nullptr;
  // A suite that shortens a deadline sets it before calling SetUpTestSuite.
  inline static ActionDeadlines deadlines_;
};

}  // namespace qb::bridge::testing
