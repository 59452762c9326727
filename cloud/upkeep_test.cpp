// The service's own upkeep, in process with a replaceable clock: the
// periodic clean-up of expired rows and the per-address request limits.
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/json/reader.h"
#include "cloud/address_prefix.h"
#include "cloud/chunk_store.h"
#include "cloud/credentials.h"
#include "cloud/service.h"
#include "cloud/sqlite_store.h"
#include "cloud/testing/cloud_process.h"
#include "cloud/testing/test_store.h"

namespace qb::cloud {
namespace {

constexpr int64_t kStart = 1'800'000'000'000;
constexpr int64_t kMinute = 60'000;
constexpr int64_t kDay = 24 * 60 * kMinute;

class UpkeepTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetClockForTesting([this] { return now_; });
    stores_ = std::move(testing::OpenTestStores(dir_.path()).value());
  }
  void TearDown() override { SetClockForTesting(nullptr); }

  Service MakeService(ServiceOptions options = {}) {
    options.dev = true;
    return Service(*stores_.store, *stores_.chunks, nullptr, options);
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
    ASSERT_TRUE(stores_.store->Transact(
        [&](StoreTx& tx) -> Status {
          read(tx);
          return {};
        },
        Store::Durability::kFlushed));
  }

  int64_t now_ = kStart;
  testing::TempDir dir_;
  Stores stores_;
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
  const HttpResponse unused = service.Handle(Post("/auth/start", R"({"email":"b@example.com"})"));
  ASSERT_EQ(unused.status, 200);
  const std::string unused_code = CredentialDigest("b@example.com\n" + Field(unused, "devCode"));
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
      stores_.store->Transact([&](StoreTx& tx) { return tx.InsertPairing(pairing); }, Store::Durability::kFlushed));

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
      EXPECT_EQ(tx.LiveSignInCode("b@example.com", unused_code, 0).value(), step.code_kept);
      EXPECT_EQ(tx.PairingById("pair_1").value().has_value(), step.pairing_kept);
      EXPECT_EQ(tx.SessionByDigest(session).value().has_value(), step.session_kept);
    });
  }
}

TEST(AddressPrefixTest, LimitsCountWholeNetworks) {
  const struct {
    const char* address;
    const char* prefix;
  } cases[] = {
      {"203.0.113.77", "203.0.113.0/24"},
      {"::ffff:203.0.113.9", "203.0.113.0/24"},
      {"2001:db8:1:2:aaaa:bbbb:cccc:dddd", "2001:db8:1:2::/64"},
      {"::1", "::/64"},
      {"not an address", "not an address"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(AddressPrefix(c.address), c.prefix) << c.address;
}

TEST_F(UpkeepTest, SignInRequestsAreLimitedPerAddress) {
  ServiceOptions options;
  options.requests_per_address = 3;
  Service service = MakeService(options);
  auto start = [&](int n, const std::string& peer) {
    return service.Handle(Post("/auth/start", R"({"email":"u)" + std::to_string(n) + R"(@example.com"})", peer))
        .status;
  };
  // The three sign-in endpoints share one budget per address prefix.
  EXPECT_EQ(start(1, "192.0.2.1"), 200);
  EXPECT_EQ(service.Handle(Post("/auth/verify", R"({"email":"u1@example.com","code":"000000"})")).status, 400);
  EXPECT_EQ(service.Handle(Post("/auth/password", R"({"email":"u1@example.com","password":"wrong"})")).status,
            401);
  const HttpResponse refused = service.Handle(Post("/auth/start", R"({"email":"u2@example.com"})", "192.0.2.99"));
  EXPECT_EQ(refused.status, 429);
  EXPECT_EQ(Field(refused, "error"), "try_later");
  // Another network has its own budget; the window passing restores it.
  EXPECT_EQ(start(3, "192.0.3.1"), 200);
  now_ += kAddressWindowMillis + 1;
  EXPECT_EQ(start(4, "192.0.2.1"), 200);
}

// A client that fails sign-in over and over, from any number of addresses
// inside its own network, changes nothing for the owner of the e-mail
// address signing in from another network.
TEST_F(UpkeepTest, FailuresOfOnePrefixLeaveAnotherPrefixAlone) {
  ServiceOptions options;
  options.requests_per_address = 30;
  Service service = MakeService(options);
  const std::string email = "victim@example.com";
  const std::string password = "the victim's own password";
  {
    const HttpResponse code = service.Handle(Post("/auth/start", R"({"email":")" + email + R"("})", "192.0.2.200"));
    ASSERT_EQ(code.status, 200) << code.body;
    ASSERT_EQ(service
                  .Handle(Post("/auth/verify",
                               R"({"email":")" + email + R"(","code":")" + Field(code, "devCode") +
                                   R"(","password":")" + password + R"("})",
                               "192.0.2.200"))
                  .status,
              200);
  }
  const struct {
    const char* name;
    std::vector<std::string> attacker;  // addresses of one network, used in turn
    std::string owner;
  } cases[] = {
      {"IPv4 /24", {"198.51.100.1", "198.51.100.77", "198.51.100.254"}, "198.51.101.1"},
      {"IPv6 /64", {"2001:db8:0:1::1", "2001:db8:0:1::2", "2001:db8:0:1:ffff::3"}, "2001:db8:0:2::1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Codes for the owner's address, wrong codes and wrong passwords until
    // the attacker's network is refused.
    int last = 0;
    for (int i = 0; last != 429; ++i) {
      ASSERT_LT(i, 100);
      const std::string& from = c.attacker[i % c.attacker.size()];
      const std::string body = i % 3 == 0   ? R"({"email":")" + email + R"("})"
                               : i % 3 == 1 ? R"({"email":")" + email + R"(","code":"AAAAAAAA"})"
                                            : R"({"email":")" + email + R"(","password":"not the password"})";
      last = service.Handle(Post(i % 3 == 0 ? "/auth/start" : i % 3 == 1 ? "/auth/verify" : "/auth/password", body,
                                 from))
                 .status;
    }
    // The owner, from another network: a code that works, and the password.
    const HttpResponse code = service.Handle(Post("/auth/start", R"({"email":")" + email + R"("})", c.owner));
    ASSERT_EQ(code.status, 200) << code.body;
    // As typed: lower case, with a dash in the middle.
    std::string typed = Field(code, "devCode");
    for (char& ch : typed) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    typed.insert(4, "-");
    EXPECT_EQ(service.Handle(Post("/auth/verify", R"({"email":")" + email + R"(","code":")" + typed + R"("})",
                                  c.owner))
                  .status,
              200);
    EXPECT_EQ(service
                  .Handle(Post("/auth/password",
                               R"({"email":")" + email + R"(","code":"","password":")" + password + R"("})",
                               c.owner))
                  .status,
              200);
    now_ += kAddressWindowMillis + 1;
  }
}

// The budgets all clients share: wrong codes and passwords, and codes sent.
TEST_F(UpkeepTest, GlobalBudgetsRefuseUntilTheirWindowMovesOn) {
  ServiceOptions options;
  options.sign_in_failures = 3;
  options.codes_per_hour = 4;
  Service service = MakeService(options);
  auto start = [&](const std::string& email, const std::string& from) {
    return service.Handle(Post("/auth/start", R"({"email":")" + email + R"("})", from));
  };
  const HttpResponse code = start("a@example.com", "192.0.2.1");
  ASSERT_EQ(code.status, 200);
  const std::string good = R"({"email":"a@example.com","code":")" + Field(code, "devCode") + R"("})";
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(service.Handle(Post("/auth/verify", R"({"email":"a@example.com","code":"AAAAAAAA"})",
                                  "198.51." + std::to_string(i) + ".1"))
                  .status,
              400);
  }
  // Spent: even the right code waits, until the failures age out.
  EXPECT_EQ(service.Handle(Post("/auth/verify", good, "203.0.113.1")).status, 429);
  now_ += kAddressWindowMillis + 1;
  const HttpResponse again = start("a@example.com", "203.0.113.1");
  ASSERT_EQ(again.status, 200);
  EXPECT_EQ(service
                .Handle(Post("/auth/verify", R"({"email":"a@example.com","code":")" + Field(again, "devCode") + R"("})",
                             "203.0.113.1"))
                .status,
            200);

  // Codes: two more this hour from any network, then none for anyone.
  for (int i = 0; i < 2; ++i) EXPECT_EQ(start("b@example.com", "198.51." + std::to_string(i) + ".9").status, 200);
  const HttpResponse refused = start("c@example.com", "203.0.113.1");
  EXPECT_EQ(refused.status, 429);
  EXPECT_EQ(Field(refused, "error"), "try_later");
  now_ += kMailWindowMillis;
  EXPECT_EQ(start("c@example.com", "203.0.113.1").status, 200);
}

// Each kind of failed sign-in is refused and still counted: its
// transaction commits the count although the request is refused.
TEST_F(UpkeepTest, EveryFailedSignInSpendsTheFailureBudget) {
  ServiceOptions options;
  options.sign_in_failures = 3;
  Service service = MakeService(options);
  struct Failure {
    const char* target;
    const char* body;
    int status;
    const char* error;
  };
  const Failure failures[] = {
      {"/auth/verify", R"({"email":"e@example.com","code":"AAAAAAAA"})", 400, "invalid_code"},
      {"/auth/verify", R"({"email":"e@example.com","code":"AAAAAAAA","password":"a long enough password"})", 400,
       "invalid_code"},
      {"/auth/password", R"({"email":"e@example.com","password":"a long enough password"})", 401,
       "invalid_credentials"},
  };
  int network = 0;
  for (const Failure& f : failures) {
    const HttpResponse refused = service.Handle(Post(f.target, f.body, "198.51." + std::to_string(++network) + ".1"));
    EXPECT_EQ(refused.status, f.status) << f.body;
    EXPECT_EQ(Field(refused, "error"), f.error) << f.body;
  }
  const HttpResponse spent = service.Handle(Post(failures[2].target, failures[2].body, "203.0.113.1"));
  EXPECT_EQ(spent.status, 429);
  EXPECT_EQ(Field(spent, "error"), "try_later");
}

// Earlier codes stay valid when others are asked for, so a stranger cannot
// void the code its owner is typing; one network gets at most ten codes
// per ten minutes.
TEST_F(UpkeepTest, CodesOfOneAddressLiveSideBySide) {
  Service service = MakeService();
  auto start = [&](const std::string& from) {
    return service.Handle(Post("/auth/start", R"({"email":"d@example.com"})", from));
  };
  const HttpResponse first = start("203.0.113.5");
  ASSERT_EQ(first.status, 200);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(start("198.51.100.1").status, 200) << i;
  EXPECT_EQ(start("198.51.100.2").status, 429);
  const std::string body = R"({"email":"d@example.com","code":")" + Field(first, "devCode") + R"("})";
  EXPECT_EQ(service.Handle(Post("/auth/verify", body, "203.0.113.5")).status, 200);
  EXPECT_EQ(service.Handle(Post("/auth/verify", body, "203.0.113.5")).status, 400) << "single use";
}

}  // namespace
}  // namespace qb::cloud
