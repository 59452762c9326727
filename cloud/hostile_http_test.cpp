// Requests an attacker would send, against the real program: each ends
// with its answer or a closed connection within its deadline, and the
// service's memory does not follow the bytes sent.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "cloud/testing/cloud_process.h"
#include "cloud/testing/raw_client.h"
#include "cloud/testing/test_client.h"

namespace qb::cloud {
namespace {

using namespace std::chrono_literals;
using testing::CloudProcess;
using testing::RawConnection;
using testing::TempDir;

// Bytes a hostile client keeps sending after its head, up to this much.
constexpr size_t kFlood = 64 * 1024 * 1024;
// Growth of the resident set the service may show after all cases: far
// below the flood, with room for the allocator and the sanitizers.
constexpr double kMemoryBoundMiB = 40;
// Passed to the service as --head-timeout and also used to bound how long the slow-head case may
// take.
constexpr int kHeadTimeoutSeconds = 2;

// Builds a request line, a Host field, the caller's fields and the blank line that ends the head;
// each field must already end in "\r\n".
std::string Head(const std::string& request_line, const std::string& fields) {
  return request_line + " HTTP/1.1\r\nHost: cloud\r\n" + fields + "\r\n";
}

// Sends `head` and then `filler` over and over while reading the answer.
int StatusUnderFlood(const std::string& url, const std::string& head, const std::string& filler) {
  // -2 matches none of the expected statuses, so a connection that fails to open or to take the
  // head fails the caller's check.
  auto c = RawConnection::Open(url);
  if (!c || !c->Send(head)) return -2;
  std::atomic<bool> answered{false};
  // The flood thread repeats `filler` into a block of at least 64 KiB and sends it until kFlood
  // bytes have gone, a send fails, or an answer has arrived. An empty filler sends nothing.
  std::thread flood([&] {
    const std::string block = filler.empty() ? std::string() : [&] {
      std::string b;
      while (b.size() < 64 * 1024) b += filler;
      return b;
    }();
    for (size_t sent = 0; !block.empty() && sent < kFlood && !answered; sent += block.size()) {
      if (!c->Send(block)) break;
    }
  });
  // The answer is read while the flood is still running, so the service must answer without
  // waiting for the body.
  const int status = c->ReadStatus(20s);
  answered = true;
  // The thread uses `c` and `filler` by reference, so it is joined before they go out of scope.
  flood.join();
  return status;
}

TEST(HostileHttpTest, EachEndsWithinItsDeadlineAndMemoryStaysBounded) {
  TempDir dir;
  auto service = CloudProcess::Start(dir.Join("data"), {"--head-timeout", std::to_string(kHeadTimeoutSeconds),
                                                        "--connections-per-address", "4"});
  ASSERT_NE(service, nullptr);
  const std::string url = service->url();
  // Baseline resident size, taken before any case runs.
  const double before = testing::ResidentMiB(service->pid());

  const std::string chunked = "Content-Type: application/json\r\nTransfer-Encoding: chunked\r\n";
  // 5242879 is declared but never fully sent, so these cases pass only if the service answers
  // before the body arrives.
  const std::string large = "Content-Length: 5242879\r\n";
  const std::string proof = "X-Dosvik-Time: 1\r\nX-Dosvik-Nonce: n\r\nX-Dosvik-Proof: p\r\n";
  struct Case {
    const char* name;
    std::string head;
    std::string filler;
    int status;
  } cases[] = {
      {"endless chunk extension", Head("POST /auth/start", chunked) + "1;a=", "a", 411},
      {"endless trailer", Head("POST /auth/start", chunked) + "0\r\nX-Trailer: ", "t", 411},
      {"chunked body", Head("POST /auth/start", chunked) + "5\r\n{\"a\":\r\n0\r\n\r\n", "", 411},
      {"content length above the limit", Head("POST /auth/start", "Content-Length: 6000000\r\n"), "{", 413},
      {"content length above any limit", Head("POST /operations", "Content-Length: 99999999999\r\n"), "{", 413},
      {"body to an unknown path", Head("POST /nowhere", large), "x", 404},
      {"body to a known path with another method", Head("DELETE /operations", large), "x", 405},
      {"body without a token", Head("POST /operations", large), "x", 401},
      {"body without proof headers", Head("POST /operations", "Authorization: Bearer abc\r\n" + large), "x", 401},
      {"body with a token of no session", Head("POST /operations", "Authorization: Bearer abc\r\n" + proof + large),
       "x", 401},
  };
  // SCOPED_TRACE labels any failure with the name of its case.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(StatusUnderFlood(url, c.head, c.filler), c.status);
  }

  {
    // With a real session, the store is asked before a chunk's bytes are read.
    const auto account = testing::TestAccount::Create(url, "hostile@example.org");
    // Signs the PUT with a proof of an empty body and declares the given length, so the head
    // passes authentication without the body.
    auto signed_head = [&](const std::string& target, const std::string& length) {
      std::string fields;
      for (const std::string& h : account.SignedHeaders("PUT", target, account.FreshProof(""))) fields += h + "\r\n";
      return Head("PUT " + target, fields + "Content-Length: " + length + "\r\n");
    };
    // c2 is announced with size 100000. c1 is never announced in this test, so its upload is 409;
    // the 5242880-byte upload to c2 is expected to be 400.
    ASSERT_EQ(account.Signed("POST", "/assets/init",
                             testing::Body({{"id", "c2"}, {"size", int64_t{100000}}, {"digest", std::string(64, 'a')}}))
                  .status,
              200);
    SCOPED_TRACE("chunk uploads");
    EXPECT_EQ(StatusUnderFlood(url, signed_head("/assets/c1", "5242880"), "x"), 409);
    EXPECT_EQ(StatusUnderFlood(url, signed_head("/assets/c2", "5242880"), "x"), 400);
  }
  {
    SCOPED_TRACE("a head sent one byte a second");
    auto slow = RawConnection::Open(url);
    ASSERT_NE(slow, nullptr);
    const std::string head = Head("GET /auth/me", "");
    const auto start = std::chrono::steady_clock::now();
    bool closed = false;
    // Sends one byte at a time and waits up to a second after each; the loop ends as soon as a
    // send fails or the connection is seen closed.
    for (size_t i = 0; i < head.size() && !closed; ++i) {
      closed = !slow->Send(head.substr(i, 1)) || slow->ClosedWithin(1s);
    }
    EXPECT_TRUE(closed);
    // The service must close the connection within the head timeout plus two seconds of slack.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(kHeadTimeoutSeconds + 2));
  }
  {
    SCOPED_TRACE("more connections than the cap from one address");
    std::vector<std::unique_ptr<RawConnection>> held;
    for (int i = 0; i < 4; ++i) held.push_back(RawConnection::Open(url, "127.0.0.3"));
    auto one_more = RawConnection::Open(url, "127.0.0.3");
    ASSERT_NE(one_more, nullptr);
    EXPECT_TRUE(one_more->ClosedWithin(1s));
    // Other addresses are served meanwhile.
    auto other = RawConnection::Open(url, "127.0.0.4");
    ASSERT_NE(other, nullptr);
    ASSERT_TRUE(other->Send(Head("GET /nowhere", "")));
    EXPECT_EQ(other->ReadStatus(2s), 404);
  }
  const double growth = testing::ResidentMiB(service->pid()) - before;
  // After all the floods, the service's resident set has grown by less than kMemoryBoundMiB.
  EXPECT_LT(growth, kMemoryBoundMiB) << "resident set grew by " << growth << " MiB";
}

TEST(HostileHttpTest, RequestsBeyondTheMemoryBudgetAreRefusedUntilItFrees) {
  TempDir dir;
  // Room for one request of 400 KiB, not two.
  auto service = CloudProcess::Start(dir.Join("data"), {"--request-memory", "600000"});
  ASSERT_NE(service, nullptr);
  const auto account = testing::TestAccount::Create(service->url(), "budget@example.org");
  auto request = [&](const std::string& id, const std::string& extra = "") {
    // Each body carries about 400 KiB of payload, so with --request-memory 600000 only one such
    // request fits at a time.
    const std::string body = account.Packet(id, 1, {}, std::string(400 * 1024, 'A'));
    std::string fields;
    for (const std::string& h : account.SignedHeaders("POST", "/operations", account.FreshProof(body))) {
      fields += h + "\r\n";
    }
    const std::string length = "Content-Length: " + std::to_string(body.size()) + "\r\n";
    return std::pair(Head("POST /operations", fields + extra + length), body);
  };
  // Expect: 100-continue makes the first request hold its reservation while its body has not yet
  // been sent.
  const auto [head, body] = request("big-1", "Expect: 100-continue\r\n");
  auto first = RawConnection::Open(service->url());
  ASSERT_TRUE(first->Send(head));
  // "Continue" comes once the request's bytes are reserved.
  ASSERT_EQ(first->ReadStatus(60s), 100);
  // While the first request holds its reservation, the second is refused with 503 during its
  // flood.
  EXPECT_EQ(StatusUnderFlood(service->url(), request("big-2").first, "x"), 503);
  ASSERT_TRUE(first->Send(body));
  // Once the first request completes, its memory is released and a third request sent in one piece
  // succeeds.
  EXPECT_EQ(first->ReadStatus(60s), 200);
  const auto [head3, body3] = request("big-3");
  auto third = RawConnection::Open(service->url());
  ASSERT_TRUE(third->Send(head3 + body3));
  EXPECT_EQ(third->ReadStatus(60s), 200);
}

TEST(HostileHttpTest, IdleConnectionsBeyondTheDescriptorLimitLeaveRoomForARequest) {
  // The service gets 128 descriptors, while 300 idle connections are opened from 127.0.0.2.
  constexpr uint64_t kDescriptors = 128;
  constexpr int kIdle = 300;
  struct Case {
    const char* name;
    std::vector<std::string> options;
  } cases[] = {
      {"connection cap from the descriptor limit", {"--connections-per-address", "1000"}},
      // The cap set above what the descriptors allow: accepting runs out of them.
      {"connection cap above the descriptor limit", {"--connections-per-address", "1000", "--max-connections", "100000"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    auto service = CloudProcess::Start(dir.Join("data"), c.options, kDescriptors);
    ASSERT_NE(service, nullptr);
    // The account is created before the idle connections so its setup does not compete for
    // descriptors.
    const auto account = testing::TestAccount::Create(service->url(), "idle@example.org");
    std::vector<std::unique_ptr<RawConnection>> idle;
    for (int i = 0; i < kIdle; ++i) idle.push_back(RawConnection::Open(service->url(), "127.0.0.2"));

    // After a settling pause, the service may use less than 0.2 s of CPU in 2 s while the
    // connections sit idle.
    std::this_thread::sleep_for(500ms);  // let the service settle on the flood
    const double cpu = testing::CpuSeconds(service->pid());
    std::this_thread::sleep_for(2s);
    EXPECT_LT(testing::CpuSeconds(service->pid()) - cpu, 0.2) << "busy while idle connections are held";

    // With the descriptors exhausted by idle connections, a signed request from the account still
    // gets 200 within one second.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(account.Signed("GET", "/auth/me").status, 200);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
  }
}

}  // namespace
}  // namespace qb::cloud
