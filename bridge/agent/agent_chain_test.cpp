// The whole road of an agent call: libcurl on the agent socket, the socket
// server, the client, the authorization service and the vault.
#include <gtest/gtest.h>

#include <fstream>

#include "agent/socket/server.h"
#include "agent/socket/testing/socket_client.h"
#include "base/encoding.h"
#include "base/json/reader.h"
#include "base/json/writer.h"
#include "bridge/client.h"
#include "bridge/testing/ready_vault.h"
#include "core/attachments/attachments.h"
#include "core/clips/clips.h"
#include "core/vault/testing/shared_vault.h"
#include "core/vault/testing/vault_fixture.h"

namespace qb::bridge {
namespace {

using agent::socket::LocalServer;
using agent::socket::testing::HttpAnswer;
using agent::socket::testing::SendCall;
using core::testing::CreateVault;
using core::testing::kPassphrase;
using core::testing::Pattern;
using core::testing::TempDir;

// Every call sends this credential with the name "tests", so within a test all calls count as one
// connection. The first call files that connection as pending, and later calls use its grant.
const std::string kCredential(64, 'a');
// This size is read back in windows of 262,144 + 262,144 + 75,712 bytes.
constexpr size_t kFileBytes = 600000;
// With the long text and the file, the library holds kNotes + 2 = 32 records, the offset reported
// past the end of a search.
constexpr int kNotes = 30;

std::string Repeat(std::string_view text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

// A library of 30 short notes, one text of 1,001 bytes (500 two-byte
// characters and one more) and a file of 600,000 bytes; served to agents
// through a client on a real socket.
class AgentChainTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto created = CreateVault(vault_dir_);
    core::Vault& v = *created.vault;
    for (int i = 0; i < kNotes; ++i) ASSERT_TRUE(core::AddText(v, "note " + std::to_string(i), "", std::nullopt));
    // The text is 500 copies of a two-byte sequence plus "!", 1,001 bytes in all; search results
    // cut it to 250 copies (500 bytes), so the cut falls on a whole sequence.
    auto long_clip = core::AddText(v, Repeat("\xc3\xa9", 500) + "!", "", std::nullopt);
    ASSERT_TRUE(long_clip.has_value());
    long_id_ = long_clip->Find("id")->as_string();
    content_ = Pattern(kFileBytes);
    std::ofstream(dir_.Join("data.bin"), std::ios::binary) << content_;
    auto file_clip = core::ImportFile(v, Context::Background(), dir_.Join("data.bin"), std::nullopt);
    ASSERT_TRUE(file_clip.has_value()) << file_clip.error().text();
    file_id_ = file_clip->Find("id")->as_string();
  }

  // Starts the client (with the session given, or none) and its socket.
  void Start(std::optional<std::string_view> token, bool unlock = true) {
    // The session is written through a separate unlocked handle before the client opens the
    // directory. With no token, whatever session the vault already stores is kept, which is how a
    // restarted client still finds its grant.
    if (token) {
      auto opened = core::Vault::OpenVault(vault_dir_);
      ASSERT_TRUE(opened.has_value());
      ASSERT_TRUE((*opened)->Unlock(kPassphrase, false).has_value());
      ASSERT_TRUE((*opened)->UpdateConfig(testing::CloudSession("https://cloud.test", *token)).has_value());
    }
    client_ = Client::NewClient(vault_dir_);
    if (unlock) Host(std::string(R"({"action":"unlock","passphrase":")") + kPassphrase + "\"}");
    auto server = LocalServer::Listen(socket_, *client_);
    ASSERT_TRUE(server.has_value()) << server.error().text();
    server_ = std::move(*server);
  }

  // Closes the socket server before the client, the reverse of the order Start opens them in.
  void TearDown() override {
    if (server_) {
      EXPECT_TRUE(server_->Close().has_value());
    }
    if (client_) client_->Close();
  }

  // The host's answer to one request line.
  json::Value Host(const std::string& line) { return json::Parse(client_->Invoke(line)).value(); }
  // Returns "" when the answer has no "error" field.
  std::string HostError(const std::string& line) {
    const json::Value answer = Host(line);
    const json::Value* error = answer.Find("error");
    return error != nullptr ? error->as_string() : "";
  }

  // The call's result, or its error text as {"error": text}.
  json::Value Call(std::string_view tool, json::Object args = {}) {
    const HttpAnswer answer = SendCall(socket_, kCredential, "tests", tool, json::Value(std::move(args)));
    last_body_ = answer.body;
    auto body = json::Parse(answer.body);
    EXPECT_TRUE(body.has_value()) << answer.body;
    if (!body) return json::Value();
    // A 200 yields only "result"; any other status must be 403, and then the whole body carrying
    // "error" is returned.
    if (answer.status == 200) return *body->Find("result");
    EXPECT_EQ(answer.status, 403) << answer.body;
    return *body;
  }
  std::string CallError(std::string_view tool, json::Object args = {}) {
    const json::Value answer = Call(tool, std::move(args));
    const json::Value* error = answer.Find("error");
    // Returns "" for a success or for an error that is not text.
    return error != nullptr && error->is_string() ? error->as_string() : "";
  }

  // Files the pending connection and approves it.
  void Connect(bool write) {
    // The first call from an unknown connection is refused and files it as pending, so exactly one
    // pending entry follows.
    EXPECT_EQ(CallError("search_clips"), "authorization_required: approve in Vantrel Settings > Agent");
    const json::Value view = Host(R"({"action":"agentConnections"})");
    const json::Value& pending = *view.Find("data")->Find("pending");
    ASSERT_TRUE(pending.is_array());
    ASSERT_EQ(pending.as_array().size(), 1u);
    const std::string id = pending.as_array()[0].Find("id")->as_string();
    // confirm true grants writes; false grants reads only, as the write_permission_denied check in
    // a later test shows.
    EXPECT_EQ(HostError(R"({"action":"agentApprove","deviceId":")" + id + R"(","confirm":)" +
                        (write ? "true" : "false") + "}"),
              "");
  }

  TempDir dir_;
  std::string vault_dir_ = dir_.Join("vault");
  std::string socket_ = dir_.Join("run/agent.sock");
  std::string long_id_;
  std::string file_id_;
  std::string content_;
  std::string last_body_;
  std::unique_ptr<Client> client_;
  std::unique_ptr<LocalServer> server_;
};

// Numbers keep their text, which stoll parses, e.g. "20" gives 20.
int64_t IntOf(const json::Value& v, std::string_view key) { return std::stoll(v.Find(key)->as_number().text); }

TEST_F(AgentChainTest, SearchReadWriteAndConfirmedDeletion) {
  Start("token-1");
  Connect(true);

  // Pages of a search.
  const json::Value first = Call("search_clips");
  // Default page: 20 of the 32 records, next offset 20.
  EXPECT_EQ(first.Find("records")->as_array().size(), 20u);
  EXPECT_EQ(IntOf(first, "nextOffset"), 20);
  EXPECT_TRUE(first.Find("hasMore")->as_bool());
  const json::Value past = Call("search_clips", {{"offset", 1000}});
  EXPECT_TRUE(past.Find("records")->as_array().empty());
  // An offset past the end returns no records, and nextOffset is the record count (32), not the
  // 1000 that was asked for.
  EXPECT_EQ(IntOf(past, "nextOffset"), kNotes + 2);
  EXPECT_FALSE(past.Find("hasMore")->as_bool());
  // Limits outside 1 to 50 or not whole are refused, an offset above 1,000,000 is refused though
  // 1000 passes, and a query over 1000 bytes is refused.
  const std::pair<json::Object, std::string> refusals[] = {
      {{{"limit", 0}}, "invalid_limit"},
      {{{"limit", 51}}, "invalid_limit"},
      {{{"limit", 2.5}}, "invalid_limit"},
      {{{"offset", 1000001}}, "invalid_offset"},
      {{{"query", std::string(1001, 'q')}}, "query_too_large"},
  };
  for (const auto& [args, code] : refusals) EXPECT_EQ(CallError("search_clips", args), code);

  // Long texts are cut in results and whole from get_clip; no view shows
  // what agents must not see.
  const json::Value all = Call("search_clips", {{"limit", 50}});
  const std::string all_text = last_body_;
  bool found = false;
  for (const json::Value& view : all.Find("records")->as_array()) {
    if (view.Find("id")->as_string() != long_id_) continue;
    found = true;
    EXPECT_EQ(view.Find("text")->as_string(), Repeat("\xc3\xa9", 250));
    EXPECT_TRUE(view.Find("truncated")->as_bool());
    EXPECT_EQ(view.Find("revision")->as_string().size(), 64u);
  }
  EXPECT_TRUE(found);
  const json::Value whole = Call("get_clip", {{"id", long_id_}});
  EXPECT_EQ(whole.Find("text")->as_string().size(), 1001u);
  EXPECT_EQ(whole.Find("truncated"), nullptr);
  Call("get_clip", {{"id", file_id_}});
  // Both raw bodies are searched for internal field names, so a name appearing anywhere, even
  // nested, fails the test.
  for (const std::string& text : {all_text, last_body_}) {
    for (const char* hidden : {"fileKey", "parts", "sourceDevice", "ocrText"}) {
      EXPECT_EQ(text.find(hidden), std::string::npos) << hidden;
    }
  }

  // The file in three windows.
  std::string read_back;
  const std::tuple<int64_t, size_t, bool> windows[] = {
      {0, 262144, true}, {262144, 262144, true}, {524288, 75712, false}};
  for (const auto& [offset, size, more] : windows) {
    const json::Value window = Call("read_attachment", {{"id", file_id_}, {"offset", offset}});
    auto bytes = Base64Decode(window.Find("base64")->as_string());
    ASSERT_TRUE(bytes.has_value());
    EXPECT_EQ(bytes->size(), size);
    EXPECT_EQ(window.Find("hasMore")->as_bool(), more);
    EXPECT_EQ(IntOf(window, "nextOffset"), offset + static_cast<int64_t>(size));
    read_back.append(bytes->begin(), bytes->end());
  }
  EXPECT_TRUE(read_back == content_);

  // A retried write happens once; numbers in its arguments count by value.
  json::Object create{{"text", "from the agent"}, {"requestId", "r-1"}, {"weight", 1}};
  const json::Value created = Call("create_clip", create);
  EXPECT_EQ(created.Find("sync")->as_string(), "pending");
  // The same requestId replays the first answer; 1 and "1.0" compare equal by value, but 1.5
  // differs and is refused as a conflict. The search that follows finds only one record.
  EXPECT_EQ(Call("create_clip", create), created);
  create["weight"] = json::Number{"1.0"};
  EXPECT_EQ(Call("create_clip", create), created);
  create["weight"] = json::Number{"1.5"};
  EXPECT_EQ(CallError("create_clip", create), "requestId_conflict");
  EXPECT_EQ(Call("search_clips", {{"query", "from the agent"}}).Find("records")->as_array().size(), 1u);
  // A fresh requestId, so the refusal comes from the text of only spaces, not from a replay.
  EXPECT_EQ(CallError("create_clip", {{"text", "   "}, {"requestId", "r-2"}}), "text_must_be_1_to_24000_bytes");

  // Deletion waits for the user.
  const std::string new_id = created.Find("id")->as_string();
  const json::Value request =
      Call("request_delete", {{"ids", json::Array{json::Value(new_id)}}, {"requestId", "r-3"}});
  const std::string deletion = request.Find("id")->as_string();
  // The deletion's id goes in the "deviceId" field of the host request.
  EXPECT_EQ(HostError(R"({"action":"agentDecideDelete","deviceId":")" + deletion + R"(","confirm":true})"), "");
  EXPECT_EQ(Call("deletion_status", {{"id", deletion}}).Find("status")->as_string(), "completed");
  EXPECT_EQ(CallError("get_clip", {{"id", new_id}}), "record_not_found");

  // Revoked, the credential is refused.
  const json::Value view = Host(R"({"action":"agentConnections"})");
  const std::string grant = view.Find("data")->Find("grants")->as_array()[0].Find("id")->as_string();
  EXPECT_EQ(HostError(R"({"action":"agentRevoke","deviceId":")" + grant + "\"}"), "");
  EXPECT_EQ(CallError("get_clip", {{"id", long_id_}}), "connection_expired_or_revoked");
  // "agent" alone reaches the fallback entry; with a signed-in library its refusal is
  // unknown_agent_control.
  EXPECT_EQ(HostError(R"({"action":"agent"})"), "unknown_agent_control");
}

TEST_F(AgentChainTest, NothingIsServedWithoutAnUnlockedSignedInLibrary) {
  Start(std::nullopt, /*unlock=*/false);
  // Locked, both the socket and the panel refuse before any other check.
  EXPECT_EQ(CallError("search_clips"), "library_unavailable");
  EXPECT_EQ(HostError(R"({"action":"agentConnections"})"), "library_unavailable");
  Host(std::string(R"({"action":"unlock","passphrase":")") + kPassphrase + "\"}");
  // Unlocked but with no cloud session, even a tool name the service may not know gets the sign-in
  // refusal first.
  EXPECT_EQ(CallError("connect"), "sign_in_and_sync_required");
  EXPECT_EQ(HostError(R"({"action":"agent"})"), "sign_in_and_sync_required");
}

TEST_F(AgentChainTest, ANewSessionTokenVoidsEarlierGrants) {
  Start("token-1");
  Connect(false);
  EXPECT_EQ(Call("list_groups").Find("groups")->type(), json::Type::kArray);
  EXPECT_EQ(CallError("create_clip", {{"text", "x"}, {"requestId", "r-1"}}), "write_permission_denied");
  // The grant is stored in the vault: it outlives the client.
  ASSERT_TRUE(server_->Close().has_value());
  client_->Close();
  // The server is reset so that Start makes a new one and TearDown skips the closed one; the
  // client is replaced by Start.
  server_.reset();
  Start(std::nullopt);
  EXPECT_TRUE(Call("list_groups").Find("groups") != nullptr);
  ASSERT_TRUE(server_->Close().has_value());
  client_->Close();
  server_.reset();
  Start("token-2");
  // The token is part of the identity binding, so a new token changes it, and the stored grant no
  // longer matches: the connection is treated as new.
  EXPECT_EQ(CallError("list_groups"), "authorization_required: approve in Vantrel Settings > Agent");
}

}  // namespace
}  // namespace qb::bridge
