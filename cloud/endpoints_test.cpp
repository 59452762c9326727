// The operation log, chunks, events, sessions, account deletion and the
// pairing relay against the real program.
#include <gtest/gtest.h>

#include "base/sha256.h"
#include "base/encoding.h"
#include "base/files.h"
#include "base/json/reader.h"
#include "base/json/writer.h"
#include "cloud/testing/cloud_process.h"
#include "cloud/testing/test_client.h"
#include "core/crypto/crypto.h"
#include "base/json/loose.h"

namespace qb::cloud {
namespace {

using testing::Answer;
using testing::Body;
using testing::CloudProcess;
using testing::TempDir;
using testing::Text;
using testing::TestAccount;

// Fixture for the endpoint tests: gtest builds one per test, so each test gets its own data
// directory, its own service process and one account created through that process.
class EndpointsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The service keeps its store under the fixture's temporary directory, so nothing written here
    // survives into another test.
    service_ = CloudProcess::Start(dir_.Join("data"));
    // An ASSERT in SetUp ends the test before the account is created when the process did not
    // start.
    ASSERT_NE(service_, nullptr);
    a_ = TestAccount::Create(service_->url(), "ops@example.org");
  }
  // Announces and uploads a chunk; the chunk's id.
  std::string Upload(const std::string& id, const std::string& bytes) {
    // The init answer must say "upload", meaning the chunk has no stored bytes yet, before the PUT
    // sends them. Failures are recorded with EXPECT rather than ASSERT, so the caller still gets
    // the id back.
    const Answer init = a_.Signed("POST", "/assets/init",
                                  Body({{"id", id}, {"size", static_cast<int64_t>(bytes.size())},
                                        {"digest", qb::Sha256Hex(bytes)}}));
    EXPECT_EQ(qb::str(init.Json().Find("state")), "upload") << init.body;
    EXPECT_EQ(a_.Signed("PUT", "/assets/" + id, bytes).status, 200);
    return id;
  }

  // Members are built in declaration order and destroyed in reverse, so the directory outlives the
  // service and the account that use it.
  TempDir dir_;
  std::unique_ptr<CloudProcess> service_;
  TestAccount a_;
};

TEST_F(EndpointsTest, PostedPacketsAreListedInCursorOrder) {
  // Sequence order is the device's business: a retried packet may come late.
  for (int64_t seq : {3, 1, 2}) {
    // Sequences are posted as 3, 1, 2. The expected cursors 1, 2, 3 therefore follow arrival, so
    // p3 gets cursor 1.
    const Answer posted = a_.Signed("POST", "/operations", a_.Packet("p" + std::to_string(seq), seq));
    ASSERT_EQ(posted.status, 200) << posted.body;
  }
  const auto rows = a_.Page(0);
  ASSERT_EQ(rows.size(), 3u);
  // Page(c) returns the rows after cursor c. With three rows, Page(0) gives cursors 1 to 3 and
  // Page(2) gives only cursor 3.
  for (size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(qb::integer(rows[i].Find("cursor")), int64_t(i + 1));
  EXPECT_EQ(qb::str(rows[0].Find("packet")->Find("id")), "p3");
  // The whole stored packet equals the posted text once parsed, so the log keeps the packet as it
  // was sent.
  EXPECT_EQ(*rows[1].Find("packet"), *json::Parse(a_.Packet("p1", 1)));
  EXPECT_EQ(a_.Page(2).size(), 1u);

  // Another account sees nothing of it.
  TestAccount other = TestAccount::Create(service_->url(), "other@example.org");
  // A second account on the same service reads an empty log from cursor 0, so each account has its
  // own log.
  EXPECT_TRUE(other.Page(0).empty());
}

TEST_F(EndpointsTest, RepeatedPacketIsAcceptedOnceAndChangedOneConflicts) {
  const std::string packet = a_.Packet("p1", 1);
  ASSERT_EQ(a_.Signed("POST", "/operations", packet).status, 200);
  // Posting the identical packet again is answered 200 with its first cursor, 1, rather than being
  // appended twice.
  const Answer again = a_.Signed("POST", "/operations", packet);
  EXPECT_EQ(again.status, 200);
  EXPECT_EQ(qb::integer(again.Json().Find("cursor")), 1);
  // The same id and sequence with a different fourth argument is a conflict (409), and the log
  // still holds one row.
  const Answer changed = a_.Signed("POST", "/operations", a_.Packet("p1", 1, {}, "b3RoZXI="));
  EXPECT_EQ(changed.status, 409);
  EXPECT_EQ(changed.Code(), "conflict");
  EXPECT_EQ(a_.Page(0).size(), 1u);
}

TEST_F(EndpointsTest, ForeignOrUnfoundedPacketsAreRefused) {
  TestAccount b = a_.AnotherDevice();
  // "chunk-announced" is announced and uploaded, while "chunk-only-announced" is only announced;
  // this separates the two unknown_asset cases below.
  const std::string uploaded = Upload("chunk-announced", std::string(64, 'x'));
  ASSERT_EQ(a_.Signed("POST", "/assets/init", Body({{"id", "chunk-only-announced"}, {"size", 64},
                                                    {"digest", qb::Sha256Hex(std::string(64, 'y'))}})).status,
            200);
  struct Case {
    const char* name;
    std::string packet;
    long status;
    const char* code;
  };
  // Each case pairs a refused packet with the status and code expected. A sequence of zero is
  // refused, so sequences start at 1.
  const std::vector<Case> cases = {
      {"another device's packet", b.Packet("pb", 1), 403, "forbidden"},
      {"signed by another device", a_.Packet("pa", 1, {}, "c2VhbGVk", &b.device), 400, "invalid_packet"},
      {"another epoch", a_.Packet("pe", 1, {}, "c2VhbGVk", nullptr, 2), 400, "invalid_packet"},
      {"chunk never announced", a_.Packet("pc", 1, {"chunk-never"}), 400, "unknown_asset"},
      {"chunk announced, not uploaded", a_.Packet("pd", 1, {"chunk-only-announced"}), 400, "unknown_asset"},
      {"not JSON", "{", 400, "bad_request"},
      {"sequence zero", a_.Packet("pz", 0), 400, "invalid_packet"},
  };
  // Posts every case and checks both the status and the code; `when` names which of the two passes
  // failed.
  auto refused_all = [&](const char* when) {
    for (const Case& c : cases) {
      const Answer a = a_.Signed("POST", "/operations", c.packet);
      EXPECT_EQ(a.status, c.status) << when << ", " << c.name << ": " << a.body;
      EXPECT_EQ(a.Code(), c.code) << when << ", " << c.name;
    }
  };
  refused_all("first posts of the session");
  // No refused packet reached the log.
  EXPECT_TRUE(a_.Page(0).empty());
  // A valid packet that refers to the fully uploaded chunk is accepted, which changes the
  // session's state before the second pass.
  EXPECT_EQ(a_.Signed("POST", "/operations", a_.Packet("ok", 1, {uploaded})).status, 200);
  // Once a post of the session was accepted, its packets' signatures are
  // checked before their transactions; the same packets are refused alike.
  refused_all("after an accepted post");
  // Only the one valid packet is logged after both passes.
  EXPECT_EQ(a_.Page(0).size(), 1u);
}

TEST_F(EndpointsTest, LogIsPagedByHundred) {
  // With 205 packets and pages of at most 100 rows, the pages are cursors 1–100, 101–200 and
  // 201–205.
  for (int i = 1; i <= 205; ++i) {
    ASSERT_EQ(a_.Signed("POST", "/operations", a_.Packet("p" + std::to_string(i), i)).status, 200);
  }
  EXPECT_EQ(a_.Page(0).size(), 100u);
  EXPECT_EQ(a_.Page(100).size(), 100u);
  const auto last = a_.Page(200);
  ASSERT_EQ(last.size(), 5u);
  EXPECT_EQ(qb::integer(last.back().Find("cursor")), 205);
  // Every page names the log's head, also one asked for beyond it.
  for (const char* target : {"/operations?cursor=0", "/operations?cursor=9223372036854775807"}) {
    // A cursor at the largest int64 value returns no rows but still reports head 205.
    EXPECT_EQ(qb::integer(a_.Signed("GET", target).Json().Find("head")), 205) << target;
  }
  // A negative cursor, or no cursor parameter at all, is bad_request.
  EXPECT_EQ(a_.Signed("GET", "/operations?cursor=-1").Code(), "bad_request");
  EXPECT_EQ(a_.Signed("GET", "/operations").Code(), "bad_request");
}

TEST_F(EndpointsTest, ChunksNeedInitAndMatchingBytes) {
  const std::string bytes(100, 'c');
  const std::string digest = qb::Sha256Hex(bytes);
  // A PUT for an id that init never announced is refused before anything is stored.
  EXPECT_EQ(a_.Signed("PUT", "/assets/c1", bytes).Code(), "upload_not_started");
  // Both sizes are refused at init, while the size 100 used below is accepted.
  for (int64_t size : {39, 5242881}) {
    EXPECT_EQ(a_.Signed("POST", "/assets/init", Body({{"id", "c1"}, {"size", size}, {"digest", digest}})).Code(),
              "bad_request");
  }
  ASSERT_EQ(qb::str(a_.Signed("POST", "/assets/init", Body({{"id", "c1"}, {"size", 100}, {"digest", digest}}))
                          .Json()
                          .Find("state")),
            "upload");
  std::string changed = bytes;
  // One changed byte, and also one extra byte, fail the digest check.
  changed[50] = 'd';
  const Answer wrong = a_.Signed("PUT", "/assets/c1", changed);
  EXPECT_EQ(wrong.status, 400);
  EXPECT_EQ(wrong.Code(), "digest_mismatch");
  EXPECT_EQ(a_.Signed("PUT", "/assets/c1", bytes + "x").Code(), "digest_mismatch");
  // After a digest mismatch nothing is kept: the GET is 404 and there is no file under
  // data/chunks/<account>/c1.
  EXPECT_EQ(a_.Signed("GET", "/assets/c1").status, 404);
  EXPECT_FALSE(EntryExists(dir_.Join("data/chunks/" + a_.account_id + "/c1")));

  ASSERT_EQ(a_.Signed("PUT", "/assets/c1", bytes).status, 200);
  // Announcing a chunk whose bytes are stored answers "ready" instead of "upload", so a client can
  // skip the upload.
  EXPECT_EQ(qb::str(a_.Signed("POST", "/assets/init", Body({{"id", "c1"}, {"size", 100}, {"digest", digest}}))
                          .Json()
                          .Find("state")),
            "ready");
  const Answer got = a_.Signed("GET", "/assets/c1");
  EXPECT_EQ(got.status, 200);
  EXPECT_EQ(got.body, bytes);
  const Answer missing = a_.Signed("GET", "/assets/c2");
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.Code(), "not_found");
  // Another account does not hold it.
  TestAccount other = TestAccount::Create(service_->url(), "other@example.org");
  // Chunk ids are looked up per account, so the other account gets 404 for c1.
  EXPECT_EQ(other.Signed("GET", "/assets/c1").status, 404);
}

TEST_F(EndpointsTest, SessionsRefreshAndEnd) {
  const Answer me = a_.Signed("GET", "/auth/me");
  ASSERT_EQ(me.status, 200) << me.body;
  EXPECT_EQ(qb::str(me.Json().Find("accountId")), a_.account_id);
  EXPECT_EQ(qb::str(me.Json().Find("email")), "ops@example.org");

  // A refresh returns a new token and ends the old one: a_ keeps the old token and is then
  // unauthorized.
  const Answer refreshed = a_.Signed("POST", "/auth/refresh", "{}");
  ASSERT_EQ(refreshed.status, 200);
  // A copy of a_ whose only difference is the token, so only the session changes between the two
  // requests.
  TestAccount renewed = a_;
  renewed.token = qb::str(refreshed.Json().Find("token"));
  EXPECT_EQ(a_.Signed("GET", "/devices").Code(), "unauthorized");
  EXPECT_EQ(renewed.Signed("GET", "/devices").status, 200);

  ASSERT_EQ(renewed.Signed("POST", "/logout", "{}").status, 200);
  // After logout, the renewed token is refused with 401.
  EXPECT_EQ(renewed.Signed("GET", "/devices").status, 401);
}

TEST_F(EndpointsTest, EventsAndAccountDeletion) {
  // The device's name cipher is stored as the text given and comes back as name_cipher.
  ASSERT_EQ(a_.Signed("POST", "/devices/metadata", Body({{"nameCipher", "{\"nonce\":\"x\"}"}})).status, 200);
  const json::Value devices = a_.Signed("GET", "/devices").Json();
  const json::Value& device = devices.Find("devices")->as_array().at(0);
  EXPECT_EQ(qb::str(device.Find("name_cipher")), "{\"nonce\":\"x\"}");
  // The certificate is JSON text inside a string field. Its proof must verify under the account's
  // root public key, over the array of "enroll", account, vault, device id, device public key and
  // challenge.
  const json::Value certificate = *json::Parse(qb::str(device.Find("certificate")));
  EXPECT_EQ(qb::str(certificate.Find("challenge")), a_.challenge);
  EXPECT_TRUE(core::Verify(Text(json::Value(json::Array{"enroll", a_.account_id, a_.vault_id, a_.device.id,
                                                        a_.device.keys.public_key, a_.challenge})),
                           qb::str(certificate.Find("proof")), a_.root.public_key));

  const json::Value events = a_.Signed("GET", "/events").Json();
  std::vector<std::string> kinds;
  for (const json::Value& e : events.Find("events")->as_array()) kinds.push_back(qb::str(e.Find("kind")));
  // The events are listed in this order for a freshly created account.
  EXPECT_EQ(kinds, (std::vector<std::string>{"deviceEnrolled", "vaultCreated", "signedIn"}));

  // A deletion request must carry confirm true; false is bad_request.
  EXPECT_EQ(a_.Signed("POST", "/account/deletion", Body({{"confirm", false}})).Code(), "bad_request");
  const Answer receipt = a_.Signed("POST", "/account/deletion", Body({{"confirm", true}}));
  ASSERT_EQ(receipt.status, 200) << receipt.body;
  EXPECT_EQ(qb::str(receipt.Json().Find("state")), "requested");
  EXPECT_GT(qb::integer(receipt.Json().Find("created")), 0);
  EXPECT_TRUE(qb::validID(qb::str(receipt.Json().Find("requestId"))));
  // The receipt is given, and the session used to ask for deletion no longer works.
  EXPECT_EQ(a_.Signed("GET", "/events").Code(), "unauthorized");
}

TEST_F(EndpointsTest, UnknownPathsAndMethods) {
  // These raw requests carry no signature. An unknown path gives 404 not_found, a known path with
  // another method gives 405, and a 6 MiB body to /auth/start gives 413.
  EXPECT_EQ(testing::Send(service_->url(), "GET", "/nowhere", "").status, 404);
  EXPECT_EQ(testing::Send(service_->url(), "GET", "/nowhere", "").Code(), "not_found");
  EXPECT_EQ(testing::Send(service_->url(), "DELETE", "/vault", "").status, 405);
  EXPECT_EQ(testing::Send(service_->url(), "POST", "/auth/start", std::string(6 * 1024 * 1024, ' ')).status, 413);
}

TEST_F(EndpointsTest, PairingRelaysTheSealedPayload) {
  // Signs in again to get a second session for the same account; `fresh` keeps a_'s fields but
  // uses that session's token.
  const json::Value login = TestAccount::SignIn(service_->url(), a_.email);
  TestAccount fresh = a_;
  fresh.token = qb::str(login.Find("token"));
  const json::Value info = json::RecordBuilder().Add("name", "Mac").Add("model", "M").Add("platform", "macOS").Add("osVersion", "15").Build();
  // A key of "AAAA" is refused, and so is device info whose name is a number.
  EXPECT_EQ(fresh.WithToken("POST", "/pairing/start", Body({{"publicKey", "AAAA"}, {"kind", "native"}})).status, 400);
  const std::string key = testing::RsaPublicKey();
  const json::Value odd_info = json::RecordBuilder().Add("name", 7).Build();
  EXPECT_EQ(fresh.WithToken("POST", "/pairing/start", Body({{"publicKey", key}, {"kind", "native"}, {"deviceInfo", odd_info}})).status,
            400);
  const Answer started =
      fresh.WithToken("POST", "/pairing/start", Body({{"publicKey", key}, {"kind", "native"}, {"deviceInfo", info}}));
  ASSERT_EQ(started.status, 200) << started.body;
  const std::string id = qb::str(started.Json().Find("id"));
  const std::string code = qb::str(started.Json().Find("code"));
  // The code has 12 characters from an alphabet without I, O, 0 or 1.
  EXPECT_EQ(code.size(), 12u);
  EXPECT_EQ(code.find_first_not_of("ABCDEFGHJKLMNPQRSTUVWXYZ23456789"), std::string::npos);
  EXPECT_EQ(qb::str(started.Json().Find("status")), "pending");
  EXPECT_EQ(qb::str(started.Json().Find("vaultId")), a_.vault_id);

  // The existing device finds the request by its code and sees the key and device info that the
  // new session sent.
  const Answer looked = a_.Signed("GET", "/pairing/lookup?code=" + code);
  ASSERT_EQ(looked.status, 200) << looked.body;
  EXPECT_EQ(qb::str(looked.Json().Find("publicKey")), key);
  EXPECT_EQ(qb::str(looked.Json().Find("deviceInfo")->Find("name")), "Mac");
  EXPECT_EQ(a_.Signed("GET", "/pairing/list").Json().Find("requests")->as_array().size(), 1u);

  // A payload of 65537 bytes is refused. The first valid approval succeeds and a second one
  // conflicts (409), so the stored payload stays "sealed".
  EXPECT_EQ(a_.Signed("POST", "/pairing/approve", Body({{"id", id}, {"payload", std::string(65537, 'p')}})).status, 400);
  ASSERT_EQ(a_.Signed("POST", "/pairing/approve", Body({{"id", id}, {"payload", "sealed"}})).status, 200);
  EXPECT_EQ(a_.Signed("POST", "/pairing/approve", Body({{"id", id}, {"payload", "again"}})).status, 409);

  // The session that started the pairing reads the approved status and the payload as it was
  // relayed.
  const Answer result = fresh.WithToken("GET", "/pairing/result?id=" + id);
  ASSERT_EQ(result.status, 200);
  EXPECT_EQ(qb::str(result.Json().Find("status")), "approved");
  EXPECT_EQ(qb::str(result.Json().Find("payload")), "sealed");
  // Only the session that asked reads the result.
  EXPECT_EQ(a_.WithToken("GET", "/pairing/result?id=" + id).status, 404);
}

// The limit counts lookups per client address as the connection shows it,
// whatever the account.
TEST(AddressLimitTest, PairingLookupsAreLimitedPerAddress) {
  TempDir dir;
  // The service is started with --address-limit 3, so only three lookups per client address are
  // allowed.
  const auto service = CloudProcess::Start(dir.Join("data"), {"--address-limit", "3"});
  ASSERT_NE(service, nullptr);
  const TestAccount a = TestAccount::Create(service->url(), "lookups@example.org");
  // Lookups of a code that does not exist still count toward the limit: three get 404 and the
  // fourth gets 429 try_later.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(a.Signed("GET", "/pairing/lookup?code=ABCDEFGHJKLM").status, 404);
  const Answer refused = a.Signed("GET", "/pairing/lookup?code=ABCDEFGHJKLM");
  EXPECT_EQ(refused.status, 429);
  EXPECT_EQ(refused.Code(), "try_later");
}

}  // namespace
}  // namespace qb::cloud
