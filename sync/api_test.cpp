#include "sync/api.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "base/encoding.h"
#include "core/crypto/crypto.h"
#include "protocol/request_proof.h"
#include "sync/cloud_error.h"
#include "sync/messages.h"
#include "sync/testing/scripted_server.h"

namespace qb::sync {
namespace {

using testing::CannedAnswer;
using testing::Reply;
using testing::RecordedRequest;
using testing::ScriptedServer;

// The error text of a failed result, "" on success.
template <typename T>
std::string ErrorText(const std::expected<T, Error>& r) {
  return r ? std::string() : r.error().text();
}

TEST(EndpointTest, AcceptsHttpsAndLocalHttpOnly) {
  struct Case {
    const char* endpoint;
    const char* error;  // "" when accepted
  } cases[] = {
      {"  https://sync.example.com:8443/api/v1  ", ""},
      {"https://sync.example.com", ""},
      {"HTTPS://sync.example.com", ""},
      {"http://localhost", ""},
      {"http://localhost:8080", ""},
      {"http://127.0.0.1:9", ""},
      {"http://[::1]", ""},
      {"http://[::1]:8080/x", ""},
      {"http://sync.example.com", kHttpsRequired},
      {"http://192.168.1.10:8080", kHttpsRequired},
      {"http://10.0.0.1", kHttpsRequired},
      {"http://127.0.0.2", kHttpsRequired},
      {"ftp://sync.example.com", kHttpsRequired},
      {"https://user:secret@sync.example.com", kInvalidEndpoint},
      {"https://user@sync.example.com", kInvalidEndpoint},
      {"https://sync.example.com/?a=1", kInvalidEndpoint},
      {"https://sync.example.com/#top", kInvalidEndpoint},
      {"sync.example.com", kInvalidEndpoint},
      {"", kInvalidEndpoint},
      {"https://", kInvalidEndpoint},
  };
  for (const Case& c : cases) EXPECT_EQ(ErrorText(API::NewAPI(c.endpoint)), c.error) << c.endpoint;
}

TEST(EndpointTest, ATargetEscapesItsQueryValue) {
  const Target lookup(protocol::kPairingLookup, "code", "AB CD&x=1");
  EXPECT_EQ(lookup.method, "GET");
  EXPECT_EQ(lookup.uri, "/pairing/lookup?code=AB%20CD%26x%3D1");
  EXPECT_EQ(Target(protocol::kVaultCreate).uri, "/vault");
}

TEST(EndpointTest, RequestPathsMustBeAbsoluteOnTheEndpointsHost) {
  const Endpoint endpoint = Endpoint::Parse("https://sync.example.com:8443/api").value();
  struct Case {
    const char* path;
    const char* uri;  // "" when refused
  } cases[] = {
      {"/vault", "/vault"},
      {"/operations?cursor=42", "/operations?cursor=42"},
      {"/pairing/lookup?code=AB%20CD", "/pairing/lookup?code=AB%20CD"},
      {"vault", ""},
      {"", ""},
      {"https://other.example.com/vault", ""},
      {"//other.example.com/vault", ""},
      {"/..//other.example.com/vault", ""},
      {"/a/../vault", "/vault"},
      {"/with space", "/with%20space"},
  };
  for (const Case& c : cases) {
    auto resolved = endpoint.Resolve(c.path);
    if (*c.uri == '\0') {
      EXPECT_EQ(ErrorText(resolved), kInvalidPath) << c.path;
    } else {
      ASSERT_TRUE(resolved.has_value()) << c.path;
      EXPECT_EQ(resolved->uri, c.uri);
    }
  }
}

class ApiTest : public ::testing::Test {
 protected:
  API Connect(const core::DeviceSigningKey& secret = {}) {
    API api = API::NewAPI("  " + server_.endpoint() + "/ignored/path  ").value();
    if (!secret.empty()) api.set_signing_key(secret);
    return api;
  }
  RecordedRequest Only() {
    auto requests = server_.Requests();
    EXPECT_EQ(requests.size(), 1u);
    return requests.empty() ? RecordedRequest{} : requests.back();
  }

  ScriptedServer server_;
  core::SigningPair<core::DeviceSigningKey> device_ = core::signingPair<core::DeviceSigningKey>().value();
  Context ctx_ = Context::Background();
};

TEST_F(ApiTest, SignedRequestsCarryAProofTheServerVerifies) {
  server_.Answer("POST", "/operations", Reply(200, R"({"ok":true})"));
  server_.Answer("GET", "/vault", Reply(200, R"({"vault":null})"));
  API api = Connect(device_.secret_key);
  const json::Value data(json::Object{{"note", "<a&b>"}});
  ASSERT_TRUE(api.call(ctx_, "POST", "/operations?cursor=7", "tok", &data));
  ASSERT_TRUE(api.call(ctx_, "GET", "/vault", "tok", nullptr));

  const auto requests = server_.Requests();
  ASSERT_EQ(requests.size(), 2u);
  // The body is in the standard JSON form; the endpoint's own path is dropped.
  EXPECT_EQ(requests[0].target, "/operations?cursor=7");
  EXPECT_EQ(requests[0].body, R"({"note":"\u003ca\u0026b\u003e"})");
  EXPECT_EQ(requests[1].target, "/vault");
  EXPECT_EQ(requests[1].body, "");
  for (const RecordedRequest& r : requests) {
    EXPECT_EQ(r.Header("authorization"), "Bearer tok");
    EXPECT_EQ(r.Header("content-type"), "application/json");
    EXPECT_TRUE(IsLowerHex(r.Header("x-dosvik-nonce"), 32));
    // The server rebuilds the statement from what it received; the GET
    // signs the SHA-256 of the empty body.
    const protocol::ProofHeaders proof{r.Header("x-dosvik-time"), r.Header("x-dosvik-nonce"),
                                       r.Header("x-dosvik-proof")};
    EXPECT_TRUE(protocol::VerifyRequest({r.method, r.target}, r.body, "tok", proof, device_.public_key))
        << r.target;
  }
  EXPECT_NE(requests[0].Header("x-dosvik-nonce"), requests[1].Header("x-dosvik-nonce"));
  // Both requests went over one kept-alive connection.
  EXPECT_EQ(server_.Connections(), 1);
}

TEST_F(ApiTest, ProofOnlyWithTokenAndSecret) {
  struct Case {
    const char* name;
    core::DeviceSigningKey secret;
    const char* token;
    bool authorization;
    bool proof;
  } cases[] = {
      {"token without secret", {}, "tok", true, false},
      {"secret without token", device_.secret_key, "", false, false},
      {"neither", {}, "", false, false},
      {"both", device_.secret_key, "tok", true, true},
  };
  for (const Case& c : cases) {
    ScriptedServer server;
    server.Answer("GET", "/auth/me", Reply(200, "{}"));
    API api = API::NewAPI(server.endpoint()).value();
    if (!c.secret.empty()) api.set_signing_key(c.secret);
    ASSERT_TRUE(api.call(ctx_, "GET", "/auth/me", c.token, nullptr)) << c.name;
    const RecordedRequest r = server.Requests().at(0);
    EXPECT_EQ(r.Has("authorization"), c.authorization) << c.name;
    EXPECT_EQ(r.Has("x-dosvik-proof"), c.proof) << c.name;
    EXPECT_EQ(r.Has("x-dosvik-time"), c.proof) << c.name;
    EXPECT_EQ(r.Header("content-type"), "application/json") << c.name;
  }
}

TEST_F(ApiTest, RefusesBadSecretsTokensAndOversizedBodiesBeforeSending) {
  // A public key is no signing key: it is refused when read, before any client holds it.
  EXPECT_EQ(ErrorText(core::DeviceSigningKey::FromBase64(device_.public_key)), "invalid key or nonce");

  server_.Answer("POST", "/operations", Reply(200, "{}"));
  API api = Connect(device_.secret_key);
  const std::string largest(kMaxSignedBody, 'x');
  EXPECT_TRUE(api.request(ctx_, "POST", "/operations", "tok", largest));
  const std::string too_large(kMaxSignedBody + 1, 'x');
  EXPECT_EQ(ErrorText(api.request(ctx_, "POST", "/operations", "tok", too_large)), kRequestTooLarge);
  // A token that would add header lines of its own.
  const std::string injected = std::string("tok\r\nX-Injected: 1");
  EXPECT_EQ(ErrorText(api.request(ctx_, "POST", "/operations", injected, "{}")), kInvalidToken);
  EXPECT_EQ(ErrorText(api.upload(ctx_, "chunk", std::string("tok\0x", 5), "data")), kInvalidToken);
  EXPECT_EQ(server_.Requests().size(), 1u);
  // Unsigned requests are not bounded here.
  EXPECT_TRUE(api.request(ctx_, "POST", "/operations", "", too_large));
}

TEST_F(ApiTest, JsonAnswersAreBoundedAtSixteenMebibytes) {
  const std::string exact = "\"" + std::string(kMaxJsonAnswer - 2, 'a') + "\"";
  server_.Answer("GET", "/exact", Reply(200, exact));
  server_.Answer("GET", "/over", Reply(200, exact + " "));
  API api = Connect();
  json::Value out;
  ASSERT_TRUE(api.call(ctx_, "GET", "/exact", "tok", nullptr, &out));
  EXPECT_EQ(out.as_string().size(), kMaxJsonAnswer - 2);
  EXPECT_EQ(ErrorText(api.call(ctx_, "GET", "/over", "tok", nullptr, &out)), kAnswerTooLarge);
}

TEST_F(ApiTest, DownloadsAreBoundedByTheAnnouncedSize) {
  server_.Answer("GET", "/assets/chunk-1", Reply(200, std::string(1000, 'c')));
  CannedAnswer partial = Reply(206, std::string(10, 'c'));
  server_.Answer("GET", "/assets/partial", partial);
  API api = Connect();
  EXPECT_EQ(api.download(ctx_, "chunk-1", "tok", 1000).value().size(), 1000u);
  EXPECT_EQ(ErrorText(api.download(ctx_, "chunk-1", "tok", 999)), kDownloadTooLarge);
  auto refused = api.download(ctx_, "partial", "tok", 1000);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(IsCloudError(refused.error(), 206, kCodeDownloadFailed));
  EXPECT_EQ(server_.Requests().back().target, "/assets/partial");
}

TEST_F(ApiTest, UploadsSendTheChunkAndReadOnlyTheStatus) {
  server_.Answer("PUT", "/assets/chunk-1", Reply(200, std::string(100000, 'z')));
  server_.Answer("PUT", "/assets/full", Reply(507, R"({"error":"quota"})"));
  API api = Connect(device_.secret_key);
  ASSERT_TRUE(api.upload(ctx_, "chunk-1", "tok", std::string("\0\1chunk", 7)));
  const RecordedRequest r = server_.Requests().at(0);
  EXPECT_EQ(r.method, "PUT");
  EXPECT_EQ(r.body, std::string("\0\1chunk", 7));
  EXPECT_EQ(r.Header("content-type"), "application/octet-stream");
  EXPECT_EQ(r.Header("authorization"), "Bearer tok");
  EXPECT_TRUE(r.Has("x-dosvik-proof"));

  auto refused = api.upload(ctx_, "full", "tok", "chunk");
  ASSERT_FALSE(refused);
  EXPECT_TRUE(IsCloudError(refused.error(), 507, kCodeUploadFailed));
  EXPECT_EQ(refused.error().text(), "云同步：asset_upload_failed (507)");
}

TEST_F(ApiTest, NonSuccessAnswersBecomeCloudErrors) {
  CannedAnswer redirect = Reply(302, "");
  redirect.headers = {{"Location", "/elsewhere"}};
  server_.Answer("GET", "/moved", redirect);
  server_.Answer("GET", "/elsewhere", Reply(200, "{}"));
  server_.Answer("POST", "/vault", Reply(409, R"({"error":"conflict"})"));
  API api = Connect();
  auto moved = api.call(ctx_, "GET", "/moved", "tok", nullptr);
  ASSERT_FALSE(moved);
  EXPECT_TRUE(IsCloudError(moved.error(), 302, kCodeRequestFailed));
  EXPECT_EQ(server_.Requests().size(), 1u);  // not followed

  const json::Value data = json::Value::EmptyObject();
  auto conflict = api.call(ctx_, "POST", "/vault", "tok", &data);
  ASSERT_FALSE(conflict);
  EXPECT_EQ(conflict.error().text(), "云同步：conflict (409)");
  // Still found by status and code inside another error.
  const Error wrapped = conflict.error().Wrap("connect failed");
  EXPECT_TRUE(IsCloudError(wrapped, 409, "conflict"));
  EXPECT_FALSE(IsCloudError(wrapped, 409, "other"));
}

TEST(HandleAnswerTest, ErrorCodesAndDecoding) {
  const std::string code128(128, 'c');
  const std::string code129(129, 'c');
  struct Case {
    int status;
    std::string body;
    std::string code;  // "" for success
  } cases[] = {
      {200, "{}", ""},
      {204, "", ""},
      {401, R"({"error":"unauthorized"})", "unauthorized"},
      {500, R"({"error":""})", kCodeRequestFailed},
      {500, "", kCodeRequestFailed},
      {500, "<html>", kCodeRequestFailed},
      {500, R"({"error":5})", kCodeRequestFailed},
      {400, R"({"error":")" + code128 + R"("})", code128},
      {400, R"({"error":")" + code129 + R"("})", kCodeRequestFailed},
  };
  for (const Case& c : cases) {
    auto result = HandleAnswer(c.status, c.body, {});
    if (c.code.empty()) {
      EXPECT_TRUE(result) << c.body;
    } else {
      ASSERT_FALSE(result) << c.body;
      EXPECT_TRUE(IsCloudError(result.error(), c.status, c.code)) << c.body;
    }
  }
  // A success that does not decode into the expected record.
  auto decode = [](json::Value v) -> Status {
    if (!v.is_object()) return Fail("not an object");
    return {};
  };
  EXPECT_TRUE(HandleAnswer(200, R"({"a":1})", decode));
  EXPECT_EQ(ErrorText(HandleAnswer(200, "[1]", decode)), kUnrecognisedAnswer);
  EXPECT_EQ(ErrorText(HandleAnswer(200, "not json", decode)), kUnrecognisedAnswer);
}

TEST(CloudErrorTest, UserFacingTexts) {
  const std::pair<const char*, const char*> cases[] = {
      {"try_later", "尝试过于频繁，请稍后重试"},
      {"invalid_code", "验证码不正确或已过期，请重新获取"},
      {"invalid_password", "请设置 12–128 个字符的账户密码"},
      {"invalid_credentials", "邮箱或密码不正确；未设置密码时可使用验证码登录"},
      {"conflict", "云同步：conflict (409)"},
  };
  for (auto [code, text] : cases) {
    const Error e = CloudError(409, code);
    EXPECT_EQ(e.text(), text);
    EXPECT_EQ(e.status(), 409);
    EXPECT_EQ(e.code(), code);
  }
}

TEST(ApiFailureTest, TransportFailuresAreReportedPromptly) {
  uint16_t closed_port = 0;
  {
    ScriptedServer gone;
    closed_port = gone.port();
  }
  ScriptedServer silent;
  CannedAnswer never;
  never.never_answer = true;
  silent.Answer("GET", "/vault", never);
  CannedAnswer dropped = Reply(200, std::string(1000, 'd'));
  dropped.drop_half_way = true;
  silent.Answer("GET", "/assets/dropped", dropped);

  const Context background = Context::Background();
  API refused = API::NewAPI("http://127.0.0.1:" + std::to_string(closed_port)).value();
  EXPECT_EQ(ErrorText(refused.call(background, "GET", "/vault", "tok", nullptr)), kConnectFailed);
  EXPECT_EQ(ErrorText(refused.upload(background, "c", "tok", "x")), kUploadConnectFailed);

  // TLS spoken to a plain-text port.
  API tls = API::NewAPI("https://127.0.0.1:" + std::to_string(silent.port())).value();
  EXPECT_EQ(ErrorText(tls.call(background, "GET", "/auth/me", "tok", nullptr)), kConnectFailed);

  API api = API::NewAPI(silent.endpoint()).value();
  EXPECT_EQ(ErrorText(api.download(background, "dropped", "tok", 1000)), kConnectFailed);

  // A server that never answers: the caller's cancellation ends the idle
  // transfer within a few polling intervals, not at the next progress tick.
  const Context cancellable = background.WithCancel();
  std::chrono::steady_clock::time_point cancelled_at;
  std::thread canceller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    cancelled_at = std::chrono::steady_clock::now();
    cancellable.Cancel();
  });
  EXPECT_EQ(ErrorText(api.call(cancellable, "GET", "/vault", "tok", nullptr)), kConnectFailed);
  const auto ended_at = std::chrono::steady_clock::now();
  canceller.join();
  const auto latency = std::chrono::duration_cast<std::chrono::milliseconds>(ended_at - cancelled_at);
  RecordProperty("cancel_latency_ms", static_cast<int>(latency.count()));
  // Generous for a loaded machine; the interval itself is kCancelCheckMillis.
  EXPECT_LT(latency, std::chrono::milliseconds(800));
  // An expiring context bounds the exchange; a shorter delay still answers.
  CannedAnswer slow = Reply(200, "{}");
  slow.delay = std::chrono::milliseconds(3000);
  silent.Answer("GET", "/slow", slow);
  CannedAnswer brief = Reply(200, "{}");
  brief.delay = std::chrono::milliseconds(50);
  silent.Answer("GET", "/brief", brief);
  const Context expiring = background.WithTimeout(std::chrono::milliseconds(300));
  EXPECT_TRUE(api.call(expiring, "GET", "/brief", "tok", nullptr));
  EXPECT_EQ(ErrorText(api.call(expiring, "GET", "/slow", "tok", nullptr)), kConnectFailed);

  // A context that is already done sends nothing.
  const size_t seen = silent.Requests().size();
  EXPECT_EQ(ErrorText(api.call(cancellable, "GET", "/vault", "tok", nullptr)), kConnectFailed);
  EXPECT_EQ(silent.Requests().size(), seen);
}

}  // namespace
}  // namespace qb::sync
