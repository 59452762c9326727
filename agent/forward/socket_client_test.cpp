/*
 * Tests RemoteCall end to end against an AnswerServer on a socket in a temporary directory. They
 * cover what each request carries, how status and body map to results or errors, the cap on answer
 * size, and the cases where no answer comes. The fixture's Call helpers send a fixed credential,
 * agent name and tool.
 */
#include "agent/forward/socket_client.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "agent/forward/testing/answer_server.h"
#include "base/testing/temp_dir.h"

namespace qb::agent::forward {
namespace {

using testing::AnswerServer;

constexpr char kCredential[] = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
// Must match codes::kNotRunning character for character.
constexpr char kNotRunning[] = "Vantrel is not running or local Agent access is unavailable";

// Collapses a result into one string, so table rows and failures compare and print easily.
std::string Outcome(const Result<json::Value>& result) {
  if (!result) return "error: " + result.error().text();
  return result->is_null() ? "null" : "ok";
}

class SocketClientTest : public ::testing::Test {
 protected:
  Result<json::Value> Call(const SocketClient& client, const json::Value& args = json::Object{}) {
    return RemoteCall(Context::Background(), client, kCredential, "test agent", "get_clip", args);
  }
  Result<json::Value> Call(const json::Value& args = json::Object{}) { return Call(client_, args); }

  ::qb::testing::TempDir dir_;
  // Declared after dir_, and members initialise in declaration order, so the directory exists
  // before the path is joined.
  const std::string path_ = dir_.Join("agent.sock");
  SocketClient client_{path_};
};

TEST_F(SocketClientTest, SendsOnePostPerConnectionWithTheCredential) {
  AnswerServer server(path_);
  ASSERT_TRUE(Call(json::Object{{"id", "<a&b>"}}).has_value());
  ASSERT_TRUE(Call(nullptr).has_value());
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  // Two requests on two connections show that no connection is reused.
  EXPECT_EQ(server.connections(), 2u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].target, "/call");
  EXPECT_EQ(requests[0].authorization, std::string("Bearer ") + kCredential);
  EXPECT_EQ(requests[0].content_type, "application/json");
  EXPECT_FALSE(requests[0].keep_alive);
  EXPECT_EQ(requests[0].body, R"({"args":{"id":"\u003ca\u0026b\u003e"},"name":"test agent","tool":"get_clip"})");
  EXPECT_EQ(requests[1].body, R"({"args":null,"name":"test agent","tool":"get_clip"})");
}

TEST_F(SocketClientTest, AnswersMapToResultsAndErrors) {
  struct Case {
    unsigned status;
    std::string body;
    std::string content_type;
    std::string outcome;
  };
  // The error member decides first, then the status, then the result; bodies that do not parse,
  // are not objects, or carry a non-string error all give invalid_local_response.
  const Case cases[] = {
      {200, "{\"result\":{\"id\":\"a\"}}\n", "application/json", "ok"},
      {200, "{}\n", "application/json", "null"},
      {200, "{\"result\":1} trailing", "application/json", "ok"},
      {403, "{\"error\":\"write_permission_denied\"}\n", "application/json", "error: write_permission_denied"},
      {401, "{\"error\":\"invalid_credential\"}\n", "text/plain; charset=utf-8", "error: invalid_credential"},
      {200, "{\"error\":\"odd\",\"result\":1}", "application/json", "error: odd"},
      {502, "Bad Gateway", "text/plain", "error: invalid_local_response"},
      {200, "", "application/json", "error: invalid_local_response"},
      {200, "[1]", "application/json", "error: invalid_local_response"},
      {200, "{\"error\":5}", "application/json", "error: invalid_local_response"},
      {200, "{\"result\":", "application/json", "error: invalid_local_response"},
      {500, "{\"result\":1}", "application/json", "error: local_request_denied"},
      {403, "{\"error\":\"\"}", "application/json", "error: local_request_denied"},
  };
  AnswerServer server(path_);
  for (const Case& c : cases) {
    server.SetAnswer({c.status, c.body, c.content_type, false});
    EXPECT_EQ(Outcome(Call()), c.outcome) << c.status << " " << c.body;
  }
  server.SetAnswer({200, "{\"result\":{\"id\":\"a\"}}", "application/json", false});
  // Checks the decoded value itself, not only its outcome label.
  EXPECT_EQ(*Call(), json::Value(json::Object{{"id", "a"}}));
}

TEST_F(SocketClientTest, ReadsAtMostTwoMebibytesOfAnAnswer) {
  AnswerServer server(path_);
  const std::string frame = "{\"result\":\"\"}";
  // Frame plus padding is exactly kMaxAnswerBytes; one more byte cuts off the closing brace, and
  // the stored body no longer parses.
  server.SetAnswer({200, "{\"result\":\"" + std::string(kMaxAnswerBytes - frame.size(), 'x') + "\"}", "application/json", false});
  EXPECT_EQ(Outcome(Call()), "ok");
  server.SetAnswer({200, "{\"result\":\"" + std::string(kMaxAnswerBytes - frame.size() + 1, 'x') + "\"}", "application/json", false});
  EXPECT_EQ(Outcome(Call()), "error: invalid_local_response");
}

TEST_F(SocketClientTest, NoAnswerMeansTheCoreIsNotRunning) {
  // No server exists yet, so nothing is at path_.
  EXPECT_EQ(Outcome(Call()), std::string("error: ") + kNotRunning);

  // A socket file nobody listens on any more.
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  path_.copy(address.sun_path, sizeof address.sun_path - 1);
  // Binding creates the socket file; closing the socket leaves the file with no listener, so
  // connecting to it is refused.
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ::close(fd);
  EXPECT_EQ(Outcome(Call()), std::string("error: ") + kNotRunning);
  ::unlink(path_.c_str());

  AnswerServer server(path_);
  // With hang set, the server reads the request but never answers, so the 200 ms client limit and
  // then a 200 ms context each end the call with no status.
  server.SetAnswer({200, "", "", true});
  EXPECT_EQ(Outcome(Call(SocketClient(path_, std::chrono::milliseconds(200)))), std::string("error: ") + kNotRunning);
  const Context short_ctx = Context::Background().WithTimeout(std::chrono::milliseconds(200));
  EXPECT_EQ(Outcome(RemoteCall(short_ctx, client_, kCredential, "a", "get_clip", nullptr)),
            std::string("error: ") + kNotRunning);
}

}  // namespace
}  // namespace qb::agent::forward
