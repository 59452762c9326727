// Quotas and the clean-up of chunks, against the service in process (over
// loopback HTTP) with a replaceable clock, so that days can pass.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

#include "base/clock.h"
#include "base/files.h"
#include "base/json/loose.h"
#include "base/sha256.h"
#include "cloud/chunk_store.h"
#include "cloud/server.h"
#include "cloud/service.h"
#include "cloud/sqlite_store.h"
#include "cloud/testing/cloud_process.h"
#include "cloud/testing/test_client.h"

namespace qb::cloud {
namespace {

using testing::Answer;
using testing::Body;
using testing::TestAccount;

// The replaced clock starts at kStart (in ms). kDay is 24 * 60 * 60000 = 86,400,000 ms.
constexpr int64_t kStart = 1'800'000'000'000;
constexpr int64_t kMinute = 60'000;
constexpr int64_t kDay = 24 * 60 * kMinute;

std::string Bytes(size_t n, char fill) { return std::string(n, fill); }

// Announces a chunk with its size and the SHA-256 hex digest of its bytes.
Answer Init(const TestAccount& a, const std::string& id, const std::string& bytes) {
  return a.Signed("POST", "/assets/init",
                  Body({{"id", id}, {"size", static_cast<int64_t>(bytes.size())}, {"digest", Sha256Hex(bytes)}}));
}

// An ASSERT in this void helper returns only from the helper, so the calling test goes on after a
// failed upload.
void Upload(const TestAccount& a, const std::string& id, const std::string& bytes) {
  ASSERT_EQ(Init(a, id, bytes).status, 200);
  ASSERT_EQ(a.Signed("PUT", "/assets/" + id, bytes).status, 200);
}

class QuotaTest : public ::testing::Test {
 protected:
  // Every clock read in the service returns now_, so the tests move time by changing now_.
  void SetUp() override { SetClockForTesting([this] { return now_.load(); }); }
  void TearDown() override {
    // The server is stopped before the clock hook is removed, so no request is being served when
    // the clock changes.
    Stop();
    SetClockForTesting(nullptr);
  }

  // Starts the service with these quotas; the data of an earlier run stays.
  void Start(const Quotas& quotas = {}) {
    // Start can run many times in one test. Stop first drops service_, which refers to *store_ and
    // *chunks_, before those are reopened on the same paths. The data therefore carries over
    // between runs.
    Stop();
    store_ = std::move(SqliteStore::Open(dir_.Join("cloud.db")).value());
    chunks_ = std::move(FileChunkStore::Open(dir_.Join("chunks")).value());
    ServiceOptions options;
    options.dev = true;
    options.quotas = quotas;
    service_ = std::make_unique<Service>(*store_, *chunks_, nullptr, options);
    server_ = std::move(Server::Start(*service_, ServerOptions{}).value());
    // Run blocks until Stop, so it gets its own thread, which Stop joins.
    runner_ = std::thread([this] { server_->Run(); });
    url_ = server_->Url();
  }
  void Stop() {
    // Returns early when nothing runs, so Stop is harmless before Start and when called twice.
    if (server_ == nullptr) return;
    server_->Stop();
    runner_.join();
    server_.reset();
    service_.reset();
  }
  // Lets time pass; the next request that reaches the service (any, even
  // a malformed sign-in) runs the clean-up.
  void Pass(int64_t millis) {
    now_ += millis;
    // The 400 shows that the request reached the service.
    EXPECT_EQ(testing::Send(url_, "POST", "/auth/start", "{}").status, 400);
  }
  bool FileOf(const TestAccount& a, const std::string& id) {
    // Looks for the chunk file on disk directly, independent of what the service answers.
    return EntryExists(dir_.Join("chunks") + "/" + a.account_id + "/" + id);
  }

  // Atomic because the server thread reads it through the clock while the test thread changes it.
  std::atomic<int64_t> now_{kStart};
  testing::TempDir dir_;
  std::unique_ptr<SqliteStore> store_;
  std::unique_ptr<FileChunkStore> chunks_;
  std::unique_ptr<Service> service_;
  std::unique_ptr<Server> server_;
  std::thread runner_;
  std::string url_;
};

// Each quota at its edge: filled to the limit (accepted), one more refused
// with its code, and nothing of the refused request stored.
TEST_F(QuotaTest, EachQuotaAcceptsItsLimitAndRefusesOneMore) {
  const std::string a200 = Bytes(200, 'a'), b100 = Bytes(100, 'b'), c40 = Bytes(40, 'c');
  // A PUT to "c" answered "upload_not_started" shows the refused init left no reservation behind.
  auto refused_chunk_is_not_reserved = [&](const TestAccount& a) {
    EXPECT_EQ(a.Signed("PUT", "/assets/c", c40).Code(), "upload_not_started");
  };
  // Worked byte case: 200 uploaded + 100 reserved = 300, the limit. Another 40 would make 340, so
  // it is refused with 413. With chunks = 2, the upload and the reservation fill the limit, and
  // "c" would be the third chunk.
  const struct {
    const char* name;
    Quotas quotas;
    std::function<void(const TestAccount&)> fill;
    std::function<Answer(const TestAccount&)> one_more;
    long status;
    const char* code;
    std::function<void(const TestAccount&)> nothing_stored;
  } cases[] = {
      {"stored bytes, reservations included", Quotas{.stored_bytes = 300},
       [&](const TestAccount& a) {
         Upload(a, "a", a200);
         EXPECT_EQ(Init(a, "b", b100).status, 200);
       },
       [&](const TestAccount& a) { return Init(a, "c", c40); }, 413, "storage_quota", refused_chunk_is_not_reserved},
      {"chunks, reservations included", Quotas{.chunks = 2},
       [&](const TestAccount& a) {
         Upload(a, "a", a200);
         EXPECT_EQ(Init(a, "b", b100).status, 200);
       },
       [&](const TestAccount& a) { return Init(a, "c", c40); }, 413, "chunk_quota", refused_chunk_is_not_reserved},
      {"pending uploads", Quotas{.pending_uploads = 2},
       [&](const TestAccount& a) {
         EXPECT_EQ(Init(a, "a", a200).status, 200);
         EXPECT_EQ(Init(a, "b", b100).status, 200);
         EXPECT_EQ(Init(a, "b", b100).status, 200) << "announcing a reserved chunk again takes its own place";
       },
       [&](const TestAccount& a) { return Init(a, "c", c40); }, 429, "upload_quota", refused_chunk_is_not_reserved},
      {"operations per day", Quotas{.operations_per_day = 2},
       [&](const TestAccount& a) {
         EXPECT_EQ(a.Signed("POST", "/operations", a.Packet("p1", 1)).status, 200);
         EXPECT_EQ(a.Signed("POST", "/operations", a.Packet("p2", 2)).status, 200);
         EXPECT_EQ(a.Signed("POST", "/operations", a.Packet("p2", 2)).status, 200) << "a re-sent packet is no new one";
       },
       [&](const TestAccount& a) { return a.Signed("POST", "/operations", a.Packet("p3", 3)); }, 429,
       "operation_quota", [&](const TestAccount& a) { EXPECT_EQ(a.Page(0).size(), 2u); }},
  };
  // Every case restarts on the same data, so n gives each case its own account to keep the cases
  // apart.
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Start(c.quotas);
    const TestAccount account = TestAccount::Create(url_, "quota" + std::to_string(++n) + "@example.org");
    c.fill(account);
    const Answer refused = c.one_more(account);
    EXPECT_EQ(refused.status, c.status);
    EXPECT_EQ(refused.Code(), c.code);
    c.nothing_stored(account);
  }
  // The day quota counts per UTC day.
  const TestAccount last = TestAccount::Create(url_, "quota-day@example.org");
  ASSERT_EQ(last.Signed("POST", "/operations", last.Packet("p1", 1)).status, 200);
  ASSERT_EQ(last.Signed("POST", "/operations", last.Packet("p2", 2)).status, 200);
  now_ += kDay;
  EXPECT_EQ(last.Signed("POST", "/operations", last.Packet("p3", 3)).status, 200);
}

TEST_F(QuotaTest, AnUnusedReservationExpiresAfterADay) {
  Start(Quotas{.pending_uploads = 1});
  const TestAccount a = TestAccount::Create(url_, "reserve@example.org");
  const std::string bytes = Bytes(64, 'r');
  ASSERT_EQ(Init(a, "first", bytes).status, 200);
  // With pending_uploads = 1, the open reservation of "first" blocks any other init.
  EXPECT_EQ(Init(a, "second", bytes).Code(), "upload_quota");
  Pass(kDay - kMinute);
  EXPECT_EQ(Init(a, "second", bytes).Code(), "upload_quota");
  // The clock is now at kDay + kMinute: the reservation has expired, its upload is no longer open,
  // and "second" fits.
  Pass(2 * kMinute);
  EXPECT_EQ(a.Signed("PUT", "/assets/first", bytes).Code(), "upload_not_started");
  EXPECT_EQ(Init(a, "second", bytes).status, 200);
}

// A chunk no operation lists is removed (record and file) once the grace
// period has passed since its upload, or since an init found it "ready";
// a chunk an operation lists stays for good.
TEST_F(QuotaTest, OnlyChunksNoOperationListsAreRemovedAfterTheGracePeriod) {
  Start();
  const TestAccount a = TestAccount::Create(url_, "clean@example.org");
  const std::string unlisted = Bytes(64, 'u'), listed = Bytes(64, 'l'), announced = Bytes(64, 'k');
  Upload(a, "unlisted", unlisted);
  Upload(a, "listed", listed);
  Upload(a, "announced", announced);
  ASSERT_EQ(a.Signed("POST", "/operations", a.Packet("p1", 1, {"listed"})).status, 200);

  // The clock is now at the grace period minus 2 minutes, so every chunk is still within its
  // grace. The init that finds "announced" ready restarts its grace from this moment.
  Pass(kUnnamedChunkGraceMillis - 2 * kMinute);
  EXPECT_EQ(a.Signed("GET", "/assets/unlisted").status, 200);
  EXPECT_EQ(Init(a, "announced", announced).Json().Find("state")->as_string(), "ready");
  // The clock is now at grace + 1 minute since the uploads: "unlisted" is gone with its file.
  // "announced" is only 3 minutes into its restarted grace, and "listed" is listed, so both stay.
  Pass(3 * kMinute);
  EXPECT_EQ(a.Signed("GET", "/assets/unlisted").status, 404);
  EXPECT_FALSE(FileOf(a, "unlisted"));
  EXPECT_EQ(a.Signed("GET", "/assets/announced").status, 200);
  EXPECT_EQ(a.Signed("GET", "/assets/listed").status, 200);

  // Long after (the session has ended by then, the chunks are looked at
  // directly).
  Pass(400 * kDay);
  EXPECT_TRUE(FileOf(a, "listed"));
  EXPECT_FALSE(FileOf(a, "announced"));
  // Reads the records straight through the store: "listed" has a record and "announced" has none.
  ASSERT_TRUE(store_->Transact([&](StoreTx& tx) -> Status {
    EXPECT_TRUE(tx.ChunkOf(a.account_id, "listed").value().has_value());
    EXPECT_FALSE(tx.ChunkOf(a.account_id, "announced").value().has_value());
    return {};
  }, Store::Durability::kRelaxed));
}

}  // namespace
}  // namespace qb::cloud
