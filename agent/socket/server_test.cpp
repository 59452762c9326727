/*
 * Runs a LocalServer on a fresh temporary path with shortened deadlines and a FakeCaller, and
 * talks to it over the socket. Most tests use the HTTP helpers; RawClient covers clients that
 * break the protocol. The tests check status lines, bodies and headers, and what did or did not
 * reach the caller. Other tests cover how Listen prepares the path, how Close cleans up, and the
 * wiping of the request buffer.
 */
#include "agent/socket/server.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include "agent/socket/codes.h"
#include "agent/socket/connection.h"
#include "agent/socket/socket_path.h"
#include "agent/socket/testing/fake_caller.h"
#include "agent/socket/testing/socket_client.h"
#include "base/files.h"
#include "base/json/writer.h"
#include "base/testing/temp_dir.h"

namespace qb::agent::socket {
namespace {

using qb::testing::TempDir;
using testing::FakeCaller;
using testing::HttpAnswer;
using testing::SendCall;
using testing::SendRequest;
using stream_protocol = boost::asio::local::stream_protocol;

// The credential is 64 characters long; the "63 characters" case drops one and must be refused.
const std::string kCredential(64, 'a');
const std::string kBearer = "Authorization: Bearer " + kCredential;
// A well-formed call, used wherever the body has to pass so that an earlier rule decides the
// answer.
constexpr char kCallBody[] = R"({"name":"n","tool":"get_clip","args":{"id":"x"}})";

// Short enough that hostile clients are dropped within a test.
Deadlines ShortDeadlines() {
  Deadlines d;
  // Read and idle limits of 300 ms make the server close silent or half-sent clients within a
  // test.
  d.read = std::chrono::milliseconds(300);
  d.idle = std::chrono::milliseconds(300);
  d.write = std::chrono::milliseconds(1000);
  d.call = std::chrono::milliseconds(2000);
  d.probe = std::chrono::milliseconds(200);
  return d;
}

// An empty string stands for success, so a failure can be compared directly with an error code.
std::string ErrorOf(const Result<std::unique_ptr<LocalServer>>& r) { return r ? "" : r.error().text(); }

mode_t ModeOf(const std::string& path) {
  auto st = LinkStat(path);
  // The mask keeps the permission bits and drops the file type. The result is 0 when the entry
  // cannot be stat'ed.
  return st ? (st->st_mode & 07777) : 0;
}

class ServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The "run" directory does not exist yet, so Listen has to create it; a later test checks its
    // mode is 0700.
    auto server = LocalServer::Listen(path_, caller_, ShortDeadlines());
    ASSERT_TRUE(server.has_value()) << ErrorOf(server);
    server_ = std::move(*server);
  }

  TempDir dir_;
  // Built from `dir_`, which is declared, and so initialized, before this member.
  std::string path_ = dir_.Join("run/agent.sock");
  FakeCaller caller_;
  std::unique_ptr<LocalServer> server_;
};

TEST_F(ServerTest, AnswersEachRequestByTheFirstRuleThatApplies) {
  // Carries a top-level "id" member, which the decoder refuses as an extra member.
  const std::string extra = R"({"name":"n","tool":"get_clip","args":{},"id":1})";
  struct Case {
    const char* what;
    std::string method, target;
    std::vector<std::string> headers;
    std::string body;
    long status;
    std::string answer;
  };
  // Each case could fail several rules, so the expected code shows which rule comes first. For
  // example, "GET /x" with an Origin gets 403, not 404, and "Origin: null" with a Basic credential
  // gets 403, not 401.
  const Case cases[] = {
      {"origin before anything", "GET", "/x", {"Origin: https://example.com"}, "", 403,
       R"({"error":"browser_access_denied"})"},
      {"origin before the credential", "POST", "/call", {"Origin: null", "Authorization: Basic eA=="}, kCallBody, 403,
       R"({"error":"browser_access_denied"})"},
      {"get", "GET", "/call", {kBearer}, "", 404, R"({"error":"not_found"})"},
      {"trailing slash", "POST", "/call/", {kBearer}, kCallBody, 404, R"({"error":"not_found"})"},
      {"basic scheme", "POST", "/call", {"Authorization: Basic " + kCredential}, kCallBody, 401,
       R"({"error":"invalid_credential"})"},
      {"bare credential", "POST", "/call", {"Authorization: " + kCredential}, kCallBody, 401,
       R"({"error":"invalid_credential"})"},
      {"63 characters", "POST", "/call", {"Authorization: Bearer " + kCredential.substr(1)}, kCallBody, 401,
       R"({"error":"invalid_credential"})"},
      {"extra member", "POST", "/call", {kBearer}, extra, 400, R"({"error":"invalid_request"})"},
      {"two objects", "POST", "/call", {kBearer}, std::string(kCallBody) + "{}", 400,
       R"({"error":"invalid_request"})"},
      {"not json", "POST", "/call", {kBearer}, "call me", 400, R"({"error":"invalid_request"})"},
      {"tool of the wrong type", "POST", "/call", {kBearer}, R"({"tool":1})", 400, R"({"error":"invalid_request"})"},
      {"args not an object", "POST", "/call", {kBearer}, R"({"tool":"get_clip","args":[1]})", 400,
       R"({"error":"invalid_request"})"},
      {"body over 1 MiB", "POST", "/call", {kBearer}, std::string(kMaxBodyBytes + 1, ' '), 400,
       R"({"error":"invalid_request"})"},
      {"unknown tool", "POST", "/call", {kBearer}, R"({"name":"n","tool":"delete_clip"})", 400,
       R"({"error":"unknown_tool"})"},
  };
  for (const Case& c : cases) {
    // Each case goes out on its own request.
    HttpAnswer answer = SendRequest(path_, c.method, c.target, c.headers, c.body);
    EXPECT_EQ(answer.status, c.status) << c.what;
    EXPECT_EQ(answer.body, c.answer + "\n") << c.what;
    // Every refusal, whether from the head or from the body, must carry the plain-text headers.
    EXPECT_EQ(answer.headers["content-type"], "text/plain; charset=utf-8") << c.what;
    EXPECT_EQ(answer.headers["x-content-type-options"], "nosniff") << c.what;
    EXPECT_EQ(answer.headers["cache-control"], "no-store") << c.what;
  }
  // This holds for the body refusals too, which are decided after the head passed.
  EXPECT_TRUE(caller_.Calls().empty()) << "no refused request may reach the caller";
}

TEST_F(ServerTest, HandsWellFormedCallsToTheCallerAndAnswersInJSON) {
  caller_.result = json::Object{{"text", "<a&b>"}};
  HttpAnswer ok = SendCall(path_, kCredential, "client", "connect", nullptr);
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.body, "{\"result\":{\"text\":\"\\u003ca\\u0026b\\u003e\"}}\n");
  EXPECT_EQ(ok.headers["content-type"], "application/json");
  EXPECT_EQ(ok.headers["cache-control"], "no-store");
  // Only plain-text refusals carry the nosniff header.
  EXPECT_EQ(ok.headers.count("x-content-type-options"), 0u);

  // A body of exactly 1 MiB is still read.
  std::string padded = kCallBody;
  // The body is padded to exactly kMaxBodyBytes, one byte fewer than the refused "body over 1 MiB"
  // case.
  padded.append(kMaxBodyBytes - padded.size(), ' ');
  caller_.error = "write_permission_denied";
  // A query string still matches "/call". A call failing with an error gives 403 as JSON, not as a
  // plain refusal.
  HttpAnswer refused = SendRequest(path_, "POST", "/call?x=1", {kBearer}, padded);
  EXPECT_EQ(refused.status, 403);
  EXPECT_EQ(refused.body, "{\"error\":\"write_permission_denied\"}\n");
  EXPECT_EQ(refused.headers["content-type"], "application/json");

  const auto calls = caller_.Calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].credential, kCredential);
  EXPECT_EQ(calls[0].name, "client");
  EXPECT_EQ(calls[0].tool, "connect");
  // Args sent as null reach the caller as null.
  EXPECT_TRUE(calls[0].args.is_null());
  EXPECT_EQ(calls[1].tool, "get_clip");
  EXPECT_EQ(calls[1].args.Find("id")->as_string(), "x");
}

TEST_F(ServerTest, ReadsNumbersInArgumentsAsFloatingPoint) {
  // Each pair shows how the number is sent and how the caller's value marshals back. Examples:
  // 2.50 becomes 2.5, 10E-1 becomes 1, 1e+2 becomes 100, and -0.0 keeps its sign as -0.
  const std::pair<std::string, std::string> cases[] = {
      {R"({"a":1.0})", R"({"a":1})"},
      {R"({"a":[1e0,2.50,10E-1,-0.0,1e+2]})", R"({"a":[1,2.5,1,-0,100]})"},
      {R"({"a":{"b":0.1000}})", R"({"a":{"b":0.1}})"},
  };
  for (const auto& [sent, received] : cases) {
    const std::string body = R"({"tool":"get_clip","args":)" + sent + "}";
    EXPECT_EQ(SendRequest(path_, "POST", "/call", {kBearer}, body).status, 200) << sent;
  }
  const auto calls = caller_.Calls();
  ASSERT_EQ(calls.size(), std::size(cases));
  for (size_t i = 0; i < calls.size(); ++i) EXPECT_EQ(json::Marshal(calls[i].args).value(), cases[i].second);

  // Beyond the range of a double there is no such number.
  const HttpAnswer refused =
      SendRequest(path_, "POST", "/call", {kBearer}, R"({"tool":"get_clip","args":{"a":1e400}})");
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(refused.body, "{\"error\":\"invalid_request\"}\n");
}

TEST(RequestBufferTest, WipingKeepsOnlyTheUnreadBytes) {
  // The buffer holds one whole request with the credential, then the first line of the next
  // request.
  RequestBuffer buffer;
  const std::string read = "POST /call HTTP/1.1\r\nAuthorization: Bearer " + kCredential + "\r\n\r\n";
  const std::string next = "POST /call HTTP/1.1\r\n";
  const std::string sent = read + next;
  auto room = buffer.prepare(sent.size());
  std::memcpy(room.data(), sent.data(), sent.size());
  buffer.commit(sent.size());
  // Marks the first request as read, leaving only `next` as data.
  buffer.consume(read.size());

  WipeReadBytes(buffer);
  const auto* unread = static_cast<const char*>(buffer.data().data());
  EXPECT_EQ(std::string(unread, buffer.size()), next);
  // Preparing the rest of the capacity exposes the spare bytes as well, so the check below covers
  // every byte of storage, not just the unread part.
  const auto spare = buffer.prepare(buffer.capacity() - buffer.size());
  const std::string storage = std::string(unread, buffer.size()) +
                              std::string(static_cast<const char*>(spare.data()), spare.size());
  EXPECT_EQ(storage.size(), buffer.capacity());
  // No 8-character run of the credential may survive anywhere in the storage.
  EXPECT_EQ(storage.find(kCredential.substr(0, 8)), std::string::npos);
}

// A raw connection to the socket, for clients no HTTP library would be.
class RawClient {
 public:
  // Connects blocking in the constructor, so the server sees the connection before any test step
  // that follows.
  explicit RawClient(const std::string& path) : socket_(io_) { socket_.connect(stream_protocol::endpoint(path)); }
  void Send(std::string_view bytes) {
    boost::system::error_code ec;
    // Errors are ignored because the server may already have closed the connection.
    boost::asio::write(socket_, boost::asio::buffer(bytes.data(), bytes.size()), ec);
  }
  // Everything until the server closes the connection.
  std::string ReadToEnd() {
    std::string out;
    boost::system::error_code ec;
    // Reads until the server closes the connection. The end-of-file error is expected, and `out`
    // keeps whatever arrived.
    boost::asio::read(socket_, boost::asio::dynamic_buffer(out), ec);
    return out;
  }

 private:
  boost::asio::io_context io_;
  stream_protocol::socket socket_;
};

TEST_F(ServerTest, RefusesAnOversizedHeaderAndDropsSilentClients) {
  RawClient big(path_);
  // The padding alone is kMaxHeaderBytes, so the head exceeds the limit and gets 431.
  big.Send("POST /call HTTP/1.1\r\nHost: x\r\nX-Pad: " + std::string(kMaxHeaderBytes, 'p') + "\r\n\r\n");
  EXPECT_TRUE(big.ReadToEnd().starts_with("HTTP/1.1 431")) ;

  // Silent, and halfway through a head: both are closed at the read deadline.
  RawClient silent(path_);
  // An empty result means the connection was closed without any response being sent.
  EXPECT_EQ(silent.ReadToEnd(), "");
  RawClient partial(path_);
  partial.Send("POST /call HTTP/1.1\r\n");
  EXPECT_EQ(partial.ReadToEnd(), "");
}

TEST_F(ServerTest, RefusesBodiesWithoutADeclaredLength) {
  // Chunked bodies are refused with 400. The first two cases put about 1 MiB into one extension or
  // trailer line, well past kMaxBufferedBytes.
  const std::string head = "POST /call HTTP/1.1\r\nHost: x\r\n" + kBearer + "\r\nTransfer-Encoding: chunked\r\n\r\n";
  struct Case {
    const char* what;
    std::string rest;
  } cases[] = {
      {"endless chunk extension", "1;a=" + std::string(1 << 20, 'a')},
      {"endless trailer", "0\r\nX-Trailer: " + std::string(1 << 20, 't')},
      {"chunked body", "5\r\n{\"a\":\r\n0\r\n\r\n"},
  };
  for (const Case& c : cases) {
    RawClient client(path_);
    client.Send(head + c.rest);
    EXPECT_TRUE(client.ReadToEnd().starts_with("HTTP/1.1 400")) << c.what;
  }
  EXPECT_TRUE(caller_.Calls().empty());
}

TEST_F(ServerTest, KeepsAConnectionAliveUntilItsIdleTimeEnds) {
  RawClient client(path_);
  const std::string request = "POST /call HTTP/1.1\r\nHost: x\r\n" + kBearer + "\r\nContent-Length: " +
                              std::to_string(std::strlen(kCallBody)) + "\r\n\r\n" + kCallBody;
  // Both requests go out in a single write. Reading to the end returns only after the idle
  // deadline closes the connection.
  client.Send(request + request);
  const std::string both = client.ReadToEnd();
  EXPECT_EQ(both.find("HTTP/1.1 200"), 0u) << both;
  // The search starts at offset 1, so it finds a second response, not the first one again.
  EXPECT_NE(both.find("HTTP/1.1 200", 1), std::string::npos) << both;
  EXPECT_EQ(caller_.Calls().size(), 2u);
}

TEST_F(ServerTest, HostileClientsDoNotHoldUpOthers) {
  // One that sends nothing, one that trickles a byte at a time, and 64 at
  // once that connect and wait.
  RawClient silent(path_);
  std::atomic<bool> stop{false};
  std::thread trickle([&] {
    RawClient slow(path_);
    const std::string head = "POST /call HTTP/1.1\r\nHost: x\r\n";
    // The head is 30 bytes sent 20 ms apart, about 600 ms in all. That is longer than the 300 ms
    // read deadline, so the server may drop the client partway through; Send ignores the resulting
    // errors.
    for (size_t i = 0; i < head.size() && !stop; ++i) {
      slow.Send(head.substr(i, 1));
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  std::vector<std::unique_ptr<RawClient>> crowd;
  // 64 waiting clients are twice kMaxConnections. The eight calls get places only because waiting
  // connections are stopped to make room.
  for (int i = 0; i < 64; ++i) crowd.push_back(std::make_unique<RawClient>(path_));
  std::vector<std::thread> callers;
  std::atomic<int> answered{0};
  for (int i = 0; i < 8; ++i) {
    callers.emplace_back([&] {
      if (SendCall(path_, kCredential, "n", "get_clip", nullptr).status == 200) ++answered;
    });
  }
  for (auto& t : callers) t.join();
  // All eight calls must get an answer despite the crowd.
  EXPECT_EQ(answered.load(), 8);
  stop = true;
  trickle.join();
}

TEST_F(ServerTest, CloseRemovesOnlyTheFileItCreated) {
  EXPECT_EQ(ModeOf(path_), 0600u);
  EXPECT_EQ(ModeOf(DirName(path_)), 0700u);
  ASSERT_TRUE(server_->Close().has_value());
  EXPECT_FALSE(EntryExists(path_));
  // Once the file is gone, nothing answers, which the helper reports as status 0.
  EXPECT_EQ(SendCall(path_, kCredential, "n", "connect", nullptr).status, 0);

  // The path is free again, so a second Listen succeeds.
  auto second = LocalServer::Listen(path_, caller_, ShortDeadlines());
  ASSERT_TRUE(second.has_value()) << ErrorOf(second);
  // Another file takes the path: Close leaves it.
  ASSERT_TRUE(RemoveFile(path_).has_value());
  // The FIFO is a different file from the one Listen recorded, so Close must leave it in place.
  ASSERT_EQ(::mkfifo(path_.c_str(), 0600), 0);
  ASSERT_TRUE((*second)->Close().has_value());
  EXPECT_TRUE(EntryExists(path_));
}

TEST_F(ServerTest, ASecondServerOnThePathIsRefusedWhileTheFirstRuns) {
  FakeCaller other;
  // The running server answers the probe, so the second Listen is refused. The first server keeps
  // serving afterwards.
  EXPECT_EQ(ErrorOf(LocalServer::Listen(path_, other, ShortDeadlines())), codes::kAlreadyRunning);
  EXPECT_EQ(SendCall(path_, kCredential, "n", "connect", nullptr).status, 200);
}

TEST(ListenTest, RefusesUnsafePathsAndReplacesAStaleSocket) {
  TempDir dir;
  FakeCaller caller;
  const std::string base = dir.path();
  // A short base leaves room to build a path of exactly 101 bytes below.
  ASSERT_LT(base.size(), 60u);
  EXPECT_EQ(ErrorOf(LocalServer::Listen("", caller)), codes::kInvalidPath);
  // A relative path is refused like an empty one.
  EXPECT_EQ(ErrorOf(LocalServer::Listen("run/agent.sock", caller)), codes::kInvalidPath);
  const std::string long_path = base + "/" + std::string(100 - base.size(), 'x');
  // 101 bytes is one over kMaxPathBytes.
  EXPECT_EQ(long_path.size(), 101u);
  EXPECT_EQ(ErrorOf(LocalServer::Listen(long_path, caller)), codes::kInvalidPath);

  // A linked directory anywhere on the way, existing below it or not.
  ASSERT_TRUE(SecureDir(dir.Join("real")).has_value());
  ASSERT_EQ(::symlink(dir.Join("real").c_str(), dir.Join("link").c_str()), 0);
  EXPECT_EQ(ErrorOf(LocalServer::Listen(dir.Join("link/agent.sock"), caller)), codes::kSymlinkDirectory);
  // The link is caught even though "sub" does not exist below it.
  EXPECT_EQ(ErrorOf(LocalServer::Listen(dir.Join("link/sub/agent.sock"), caller)), codes::kSymlinkDirectory);
  // Nothing was created through the link.
  EXPECT_FALSE(EntryExists(dir.Join("real/sub")));

  // A regular file is never removed.
  const std::string file = dir.Join("real/agent.sock");
  ASSERT_EQ(::close(::open(file.c_str(), O_CREAT | O_WRONLY, 0600)), 0);
  // A regular file at the path is refused and left in place.
  EXPECT_EQ(ErrorOf(LocalServer::Listen(file, caller)), codes::kUnsafePath);
  EXPECT_TRUE(EntryExists(file));

  // A socket nobody serves is stale: replaced. The directory's mode is set
  // even when it existed.
  const std::string stale = dir.Join("open/agent.sock");
  ASSERT_EQ(::mkdir(dir.Join("open").c_str(), 0755), 0);
  {
    boost::asio::io_context io;
    // The acceptor binds the path and is destroyed at the end of the block. This leaves a socket
    // file with no listener.
    stream_protocol::acceptor left(io, stream_protocol::endpoint(stale));
  }
  ASSERT_TRUE(EntryExists(stale));
  EXPECT_FALSE(SocketAnswers(stale, std::chrono::milliseconds(200)));
  auto server = LocalServer::Listen(stale, caller, ShortDeadlines());
  ASSERT_TRUE(server.has_value()) << ErrorOf(server);
  // The directory was made with 0755 and is now 0700.
  EXPECT_EQ(ModeOf(dir.Join("open")), 0700u);
  EXPECT_EQ(SendCall(stale, kCredential, "n", "connect", nullptr).status, 200);
}

}  // namespace
}  // namespace qb::agent::socket
