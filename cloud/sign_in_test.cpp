// Sign-in against the real program: codes, mail files, passwords, limits.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "base/files.h"
#include "base/json/writer.h"
#include "cloud/testing/cloud_process.h"
#include "cloud/testing/test_client.h"
#include "base/json/loose.h"

namespace qb::cloud {
namespace {

using testing::Answer;
using testing::Body;
using testing::CloudProcess;
using testing::Send;
using testing::TempDir;
using testing::Text;

// Reads the code from the "devCode" field of the "/auth/start" answer.
std::string DevCode(const std::string& url, const std::string& email) {
  return qb::str(Send(url, "POST", "/auth/start", Body({{"email", email}})).Json().Find("devCode"));
}

class SignInTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // With a mail directory, each code sent is also written there as a file, which the tests read
    // back.
    service_ = CloudProcess::Start(dir_.Join("data"), {"--mail-dir", dir_.Join("mail")});
    ASSERT_NE(service_, nullptr);
    url_ = service_->url();
  }
  TempDir dir_;
  std::unique_ptr<CloudProcess> service_;
  std::string url_;
};

TEST_F(SignInTest, CodeGoesOutAsMailFileAndSignsIn) {
  // Spaces and capitals are given on purpose. The mail must go to the trimmed, lower-cased
  // address, and verify succeeds with that form.
  const std::string code = DevCode(url_, " Ann@Example.org ");
  ASSERT_EQ(code.size(), 8u);
  auto mails = ListDir(dir_.Join("mail"));
  ASSERT_TRUE(mails.has_value());
  ASSERT_EQ(mails->size(), 1u);
  // Reads at most 64 KiB of the one mail file.
  const std::string mail = *ReadRegular(dir_.Join("mail") + "/" + (*mails)[0], 1 << 16);
  EXPECT_NE(mail.find("To: <ann@example.org>\r\n"), std::string::npos);
  EXPECT_NE(mail.find(code), std::string::npos);

  const Answer login = Send(url_, "POST", "/auth/verify", Body({{"email", "ann@example.org"}, {"code", code}}));
  ASSERT_EQ(login.status, 200) << login.body;
  const json::Value v = login.Json();
  EXPECT_EQ(qb::str(v.Find("token")).size(), 64u);
  EXPECT_FALSE(qb::str(v.Find("accountId")).empty());
  EXPECT_FALSE(qb::str(v.Find("challenge")).empty());
  EXPECT_GT(qb::integer(v.Find("expires")), 0);
  EXPECT_EQ(qb::integer(v.Find("proofVersion")), 1);
  // Single use.
  EXPECT_EQ(Send(url_, "POST", "/auth/verify", Body({{"email", "ann@example.org"}, {"code", code}})).Code(),
            "invalid_code");
}

// Wrong tries do not end a code: anyone could send them. Guessing is
// bounded by the per-network and global limits instead.
TEST_F(SignInTest, WrongTriesDoNotEndTheCode) {
  const std::string code = DevCode(url_, "bo@example.org");
  // Picks a wrong code that can never equal the real one.
  const std::string wrong = code == "AAAAAAAA" ? "BBBBBBBB" : "AAAAAAAA";
  for (int i = 0; i < 6; ++i) {
    const Answer a = Send(url_, "POST", "/auth/verify", Body({{"email", "bo@example.org"}, {"code", wrong}}));
    EXPECT_EQ(a.status, 400);
    EXPECT_EQ(a.Code(), "invalid_code");
  }
  EXPECT_EQ(Send(url_, "POST", "/auth/verify", Body({{"email", "bo@example.org"}, {"code", code}})).status, 200);
}

TEST_F(SignInTest, AddressesThatCouldBreakTheMailAreRefused) {
  // Each address would break a mail header or is not an address: no at sign, an injected CRLF with
  // a Bcc line, a space, angle brackets, a double at sign, and the empty string. All are refused,
  // and no mail file appears.
  for (const char* email : {"no-at-sign", "a@b\r\nBcc: x@y.z", "a b@c.d", "<a@b.c>", "a@@b.c", ""}) {
    const Answer a = Send(url_, "POST", "/auth/start", Body({{"email", email}}));
    EXPECT_EQ(a.status, 400) << email;
    EXPECT_EQ(a.Code(), "bad_request") << email;
  }
  EXPECT_EQ(ListDir(dir_.Join("mail"))->size(), 0u);
}

TEST_F(SignInTest, PasswordIsSetWithACodeAndChecked) {
  const std::string email = "di@example.org";
  // An 11-character password is refused with "invalid_password".
  const Answer short_password =
      Send(url_, "POST", "/auth/verify", Body({{"email", email}, {"code", DevCode(url_, email)}, {"password", "elevenchars"}}));
  EXPECT_EQ(short_password.status, 400);
  EXPECT_EQ(short_password.Code(), "invalid_password");

  const std::string password = "correct horse battery";
  // A fresh code is asked for again, and the password is set along with verifying it.
  const Answer set =
      Send(url_, "POST", "/auth/verify", Body({{"email", email}, {"code", DevCode(url_, email)}, {"password", password}}));
  ASSERT_EQ(set.status, 200) << set.body;
  // With a password set, "/auth/password" with an empty code signs in to the same account.
  const Answer login = Send(url_, "POST", "/auth/password", Body({{"email", email}, {"code", ""}, {"password", password}}));
  ASSERT_EQ(login.status, 200) << login.body;
  EXPECT_EQ(qb::str(login.Json().Find("accountId")), qb::str(set.Json().Find("accountId")));

  // Wrong passwords lock nobody out.
  for (int i = 0; i < 6; ++i) {
    // Six wrong passwords each get 401, and the right one still works afterwards.
    const Answer wrong = Send(url_, "POST", "/auth/password", Body({{"email", email}, {"code", ""}, {"password", "not the password"}}));
    EXPECT_EQ(wrong.status, 401);
    EXPECT_EQ(wrong.Code(), "invalid_credentials");
  }
  EXPECT_EQ(Send(url_, "POST", "/auth/password", Body({{"email", email}, {"code", ""}, {"password", password}})).status,
            200);
}

// Whether an address has an account must not show in "/auth/password":
// not in the answer, and not in its time (Argon2id runs for both).
TEST(SignInTimingTest, UnknownAndKnownAddressesLookAlike) {
  TempDir dir;
  // The per-address limit is raised so the loop's requests are not turned away with 429.
  auto service = CloudProcess::Start(dir.Join("data"), {"--address-limit", "1000"});
  ASSERT_NE(service, nullptr);
  const std::string url = service->url();
  testing::TestAccount::SignIn(url, "known@example.org", "the known account's password");
  // Times one wrong-password attempt in milliseconds and stores its status and body for
  // comparison.
  auto attempt = [&](const std::string& email, std::string& body) {
    const auto started = std::chrono::steady_clock::now();
    const Answer a =
        Send(url, "POST", "/auth/password", Body({{"email", email}, {"code", ""}, {"password", "a wrong password"}}));
    body = std::to_string(a.status) + " " + a.body;
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
  };
  std::vector<double> known, unknown;
  std::string known_answer, unknown_answer;
  // Interleaves known and unknown addresses, with a fresh unknown address each time. The two
  // answers must match byte for byte.
  for (int i = 0; i < 9; ++i) {
    known.push_back(attempt("known@example.org", known_answer));
    unknown.push_back(attempt("nobody" + std::to_string(i) + "@example.org", unknown_answer));
    EXPECT_EQ(known_answer, unknown_answer);
  }
  auto median = [](std::vector<double> v) {
    // Works on a copy, so the caller's vector keeps its order. With 9 samples the median is the
    // element at index 4.
    std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
    return v[v.size() / 2];
  };
  // Generous: without the fixed hash the two differ a hundredfold.
  EXPECT_LT(median(unknown), 3 * median(known));
  EXPECT_LT(median(known), 3 * median(unknown));
}

TEST(SignInPasswordRequiredTest, CodeAloneAsksForPasswordSetup) {
  TempDir dir;
  auto service = CloudProcess::Start(dir.Join("data"), {"--require-password"});
  ASSERT_NE(service, nullptr);
  const std::string email = "ed@example.org";
  // With "--require-password", a code alone yields no token. The answer carries
  // "passwordSetupRequired" and a "verificationToken" instead.
  const Answer first =
      Send(service->url(), "POST", "/auth/verify", Body({{"email", email}, {"code", DevCode(service->url(), email)}}));
  ASSERT_EQ(first.status, 200) << first.body;
  const json::Value v = first.Json();
  ASSERT_TRUE(v.Find("passwordSetupRequired") && v.Find("passwordSetupRequired")->as_bool());
  EXPECT_TRUE(qb::str(v.Find("token")).empty());
  const std::string verification = qb::str(v.Find("verificationToken"));
  // The verification token goes in the "code" field, together with the new password, and this
  // second verify returns a token.
  const Answer second = Send(service->url(), "POST", "/auth/verify",
                             Body({{"email", email}, {"code", verification}, {"password", "a long enough password"}}));
  ASSERT_EQ(second.status, 200) << second.body;
  EXPECT_FALSE(qb::str(second.Json().Find("token")).empty());
}

TEST(CloudProgramTest, OptionsAreChecked) {
  TempDir dir;
  std::string err;
  // Refused combinations exit with 1 and name the option at fault in stderr, and an unknown option
  // exits with 2. "--dev" needs a loopback address even with TLS, and zero workers is refused.
  EXPECT_EQ(testing::RunCloudProgram({"--dev"}, &err), 1);
  EXPECT_NE(err.find("--data-dir"), std::string::npos);
  EXPECT_EQ(testing::RunCloudProgram({"--data-dir", dir.Join("d")}, &err), 1);
  EXPECT_NE(err.find("--mail-dir"), std::string::npos);
  EXPECT_EQ(testing::RunCloudProgram({"--data-dir", dir.Join("d"), "--dev", "--listen", "0.0.0.0:0"}, &err), 1);
  EXPECT_NE(err.find("loopback"), std::string::npos);
  // Codes answered to anyone are for one machine only, with TLS as well.
  EXPECT_EQ(testing::RunCloudProgram({"--data-dir", dir.Join("d"), "--dev", "--listen", "0.0.0.0:0", "--tls-cert",
                                      dir.Join("c"), "--tls-key", dir.Join("k")}, &err), 1);
  EXPECT_NE(err.find("--dev"), std::string::npos);
  EXPECT_EQ(testing::RunCloudProgram({"--data-dir", dir.Join("d"), "--dev", "--workers", "0"}, &err), 1);
  EXPECT_NE(err.find("--workers"), std::string::npos);
  EXPECT_EQ(testing::RunCloudProgram({"--no-such-option"}), 2);
}

TEST(CloudProgramTest, TerminationIsCleanAndDataSurvives) {
  TempDir dir;
  auto service = CloudProcess::Start(dir.Join("data"));
  ASSERT_NE(service, nullptr);
  const std::string url = service->url();
  const json::Value first = testing::TestAccount::SignIn(url, "fa@example.org");
  EXPECT_EQ(service->Terminate(), 0);
  service = CloudProcess::Start(dir.Join("data"));
  ASSERT_NE(service, nullptr);
  // After a restart on the same data directory, the same address signs in to the same account id.
  const json::Value again = testing::TestAccount::SignIn(service->url(), "fa@example.org");
  EXPECT_EQ(qb::str(again.Find("accountId")), qb::str(first.Find("accountId")));
}

}  // namespace
}  // namespace qb::cloud
