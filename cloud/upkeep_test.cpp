// The service's own upkeep, in process with a replaceable clock: the
// periodic clean-up of expired rows and the per-address request limits.
#include <gtest/gtest.h>

#include <string>

#include "base/clock.h"
#include "base/json/reader.h"
#include "cloud/chunk_store.h"
#include "cloud/credentials.h"
#include "cloud/service.h"
#include "cloud/sqlite_store.h"
#include "cloud/testing/cloud_process.h"

namespace qb::cloud {
namespace {

constexpr int64_t kStart = 1'800'000'000'000;
constexpr int64_t kMinute = 60'000;
constexpr int64_t kDay = 24 * 60 * kMinute;

class UpkeepTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetClockForTesting([this] { return now_; });
    store_ = std::move(SqliteStore::Open(dir_.Join("cloud.db")).value());
    chunks_ = std::move(FileChunkStore::Open(dir_.Join("chunks")).value());
  }
  void TearDown() override { SetClockForTesting(nullptr); }

  Service MakeService(ServiceOptions options = {}) {
    options.dev = true;
    return Service(*store_, *chunks_, nullptr, options);
  }
  static HttpRequest Post(std::string target, std::string body, std::string peer = "192.0.2.1") {
    HttpRequest r;
    r.method = "POST";
    r.target = std::move(target);
    r.body = std::move(body);
    r.client_address = std::move(peer);
    return r;
  }
  static std::string Field(const HttpResponse& answer, const char* name) {
    return json::Parse(answer.body).value().Find(name)->as_string();
  }
  // Reads the store in one transaction.
  template <typename F>
  void Read(F&& read) {
    ASSERT_TRUE(store_->Transact(
        [&](StoreTx& tx) -> Status {
          read(tx);
          return {};
        },
        Store::Durability::kFlushed));
  }

  int64_t now_ = kStart;
  testing::TempDir dir_;
  std::unique_ptr<SqliteStore> store_;
  std::unique_ptr<FileChunkStore> chunks_;
};

TEST_F(UpkeepTest, ExpiredSessionsCodesAndPairingRequestsAreRemoved) {
  Service service = MakeService();
  // A session (30 days) from a completed sign-in, and a code left unused.
  const HttpResponse started = service.Handle(Post("/auth/start", R"({"email":"a@example.com"})"));
  ASSERT_EQ(started.status, 200) << started.body;
  const HttpResponse login = service.Handle(Post(
      "/auth/verify", R"({"email":"a@example.com","code":")" + Field(started, "devCode") + R"("})"));
  ASSERT_EQ(login.status, 200) << login.body;
  const std::string session = CredentialDigest(Field(login, "token"));
  ASSERT_EQ(service.Handle(Post("/auth/start", R"({"email":"b@example.com"})")).status, 200);
  std::string account;
  Read([&](StoreTx& tx) { account = tx.SessionByDigest(session).value()->account_id; });
  PairingRequest pairing;
  pairing.id = "pair_1";
  pairing.account_id = account;
  pairing.code = "ABCDEFGHJKLM";
  pairing.status = "pending";
  pairing.created = kStart;
  pairing.expires = kStart + 10 * kMinute;
  ASSERT_TRUE(
      store_->Transact([&](StoreTx& tx) { return tx.InsertPairing(pairing); }, Store::Durability::kFlushed));

  // Each step lets time pass and makes any request, which runs the clean-up
  // when a minute has gone by since the last one.
  struct Step {
    int64_t at;
    bool code_kept, pairing_kept, session_kept;
  } steps[] = {
      {kStart + 9 * kMinute, true, true, true},
      {kStart + 11 * kMinute, false, true, true},       // the code expired
      {kStart + 10 * kMinute + kDay + kMinute, false, false, true},  // a day past the pairing's expiry
      {kStart + 37 * kDay, false, false, true},         // session expired 7 days ago, not before
      {kStart + 37 * kDay + 2 * kMinute, false, false, false},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.at - kStart);
    now_ = step.at;
    EXPECT_EQ(service.Handle(Post("/logout", "")).status, 401);
    Read([&](StoreTx& tx) {
      EXPECT_EQ(tx.SignInCodeOf("b@example.com").value().has_value(), step.code_kept);
      EXPECT_EQ(tx.PairingById("pair_1").value().has_value(), step.pairing_kept);
      EXPECT_EQ(tx.SessionByDigest(session).value().has_value(), step.session_kept);
    });
  }
}

TEST_F(UpkeepTest, SignInRequestsAreLimitedPerAddress) {
  ServiceOptions options;
  options.requests_per_address = 3;
  Service service = MakeService(options);
  auto start = [&](int n, const std::string& peer) {
    return service.Handle(Post("/auth/start", R"({"email":"u)" + std::to_string(n) + R"(@example.com"})", peer))
        .status;
  };
  // The three sign-in endpoints share one budget per address.
  EXPECT_EQ(start(1, "192.0.2.1"), 200);
  EXPECT_EQ(service.Handle(Post("/auth/verify", R"({"email":"u1@example.com","code":"000000"})")).status, 400);
  EXPECT_EQ(service.Handle(Post("/auth/password", R"({"email":"u1@example.com","password":"wrong"})")).status,
            401);
  const HttpResponse refused = service.Handle(Post("/auth/start", R"({"email":"u2@example.com"})"));
  EXPECT_EQ(refused.status, 429);
  EXPECT_EQ(Field(refused, "error"), "try_later");
  // Another address has its own budget; the window passing restores it.
  EXPECT_EQ(start(3, "192.0.2.2"), 200);
  now_ += kAddressWindowMillis + 1;
  EXPECT_EQ(start(4, "192.0.2.1"), 200);
}

}  // namespace
}  // namespace qb::cloud
