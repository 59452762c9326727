// The web client's side of the service: its files under /web/ with their
// policy headers, and what a browser's web session may and may not do.
#include <gtest/gtest.h>

#include <curl/curl.h>

#include <sys/stat.h>

#include <fstream>
#include <map>
#include <tuple>

#include "base/json/loose.h"
#include "base/json/writer.h"
#include "base/sha256.h"
#include "cloud/testing/cloud_process.h"
#include "cloud/testing/test_client.h"

namespace qb::cloud {
namespace {

using testing::Answer;
using testing::Body;
using testing::CloudProcess;
using testing::TempDir;
using testing::TestAccount;

// The headers of one GET, lower-cased names, and its status.
struct Headers {
  // Stays 0 when the transfer fails, since the code is read only after CURLE_OK.
  long status = 0;
  // A header that appears twice keeps its last value.
  std::map<std::string, std::string> values;
};

// libcurl header callback, called once per header line, including the status line and the closing
// blank line. Lines without a colon are skipped. Names are lower-cased so lookups ignore case,
// e.g. "Content-Type: text/html\r\n" is stored as content-type → "text/html".
size_t CollectHeader(char* data, size_t size, size_t count, void* out) {
  std::string line(data, size * count);
  const size_t colon = line.find(':');
  if (colon != std::string::npos) {
    std::string name = line.substr(0, colon);
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string value = line.substr(colon + 1);
    value.erase(0, value.find_first_not_of(' '));
    // If the value holds only CR and LF, find_last_not_of gives npos, and npos + 1 wraps to 0, so
    // the whole value is erased, e.g. "\r\n" becomes "".
    value.erase(value.find_last_not_of("\r\n") + 1);
    static_cast<Headers*>(out)->values[name] = value;
  }
  return size * count;
}

// Drops the body so curl does not print it to stdout.
size_t Discard(char*, size_t size, size_t count, void*) { return size * count; }

Headers HeadersOf(const std::string& url) {
  Headers h;
  CURL* curl = curl_easy_init();
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  // Sends dot segments as written; without this, curl would collapse "/web/../secret.txt" before
  // the request and the traversal case would never reach the server.
  curl_easy_setopt(curl, CURLOPT_PATH_AS_IS, 1L);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, CollectHeader);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &h);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Discard);
  if (curl_easy_perform(curl) == CURLE_OK) curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &h.status);
  curl_easy_cleanup(curl);
  return h;
}

// The temporary stream is flushed and closed at the end of the statement, before the service
// starts reading.
void WriteFile(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

TEST(WebFilesTest, ThePageIsServedFromItsDirectoryWithAStrictPolicy) {
  TempDir dir;
  ASSERT_EQ(::mkdir(dir.Join("web").c_str(), 0700), 0);
  ASSERT_EQ(::mkdir(dir.Join("web/sub").c_str(), 0700), 0);
  WriteFile(dir.Join("web/index.html"), "<!doctype html><title>page</title>");
  WriteFile(dir.Join("web/app.js"), "console.log(1)");
  WriteFile(dir.Join("web/sub/hidden.js"), "no");
  // Lies outside the web directory; the ../ cases aim at it.
  WriteFile(dir.Join("secret.txt"), "outside");
  auto service = CloudProcess::Start(dir.Join("data"), {"--web-dir", dir.Join("web")});
  ASSERT_NE(service, nullptr);
  const std::string& url = service->url();

  struct Case {
    std::string path;
    long status;
    std::string type;
    std::string body;
  };
  // The directory URL serves index.html. A file in a subdirectory, a plain or percent-encoded ../
  // path and a missing file all get 404.
  const Case cases[] = {
      {"/web/", 200, "text/html; charset=utf-8", "<!doctype html><title>page</title>"},
      {"/web/index.html", 200, "text/html; charset=utf-8", "<!doctype html><title>page</title>"},
      {"/web/app.js", 200, "text/javascript; charset=utf-8", "console.log(1)"},
      {"/web/sub/hidden.js", 404, "", ""},
      {"/web/../secret.txt", 404, "", ""},
      {"/web/%2e%2e/secret.txt", 404, "", ""},
      {"/web/missing.js", 404, "", ""},
  };
  // Each path is fetched twice: through testing::Send for status and body, and through HeadersOf
  // for headers. The policy headers are checked on the 404 answers too.
  for (const Case& c : cases) {
    const Answer a = testing::Send(url, "GET", c.path, "");
    EXPECT_EQ(a.status, c.status) << c.path;
    if (c.status == 200) EXPECT_EQ(a.body, c.body) << c.path;
    Headers h = HeadersOf(url + c.path);
    // The content type is only checked for the 200 cases, whose expected type is non-empty.
    if (!c.type.empty()) EXPECT_EQ(h.values["content-type"], c.type) << c.path;
    EXPECT_EQ(h.values["x-content-type-options"], "nosniff") << c.path;
    EXPECT_EQ(h.values["referrer-policy"], "no-referrer") << c.path;
    // count, unlike operator[], does not insert the key it looks for.
    EXPECT_EQ(h.values.count("set-cookie"), 0u) << c.path;
    const std::string policy = h.values["content-security-policy"];
    EXPECT_NE(policy.find("default-src 'none'"), std::string::npos) << c.path;
    EXPECT_NE(policy.find("script-src 'self'"), std::string::npos) << c.path;
    EXPECT_NE(policy.find("frame-ancestors 'none'"), std::string::npos) << c.path;
    EXPECT_EQ(policy.find("unsafe-inline"), std::string::npos) << c.path;
  }
  // The directory name without a trailing slash is redirected to the form with one.
  Headers moved = HeadersOf(url + "/web");
  EXPECT_EQ(moved.status, 301);
  EXPECT_EQ(moved.values["location"], "/web/");
  EXPECT_EQ(testing::Send(url, "POST", "/web/", "").status, 405);
  // The API beside it is unchanged.
  EXPECT_EQ(testing::Send(url, "GET", "/nowhere", "").Code(), "not_found");
}

TEST(WebFilesTest, ADirectoryWithoutThePageStopsTheStart) {
  TempDir dir;
  ASSERT_EQ(::mkdir(dir.Join("empty").c_str(), 0700), 0);
  std::string err;
  // Exit status 1, with the missing page named on stderr, is how the start is expected to fail.
  EXPECT_EQ(testing::RunCloudProgram({"--data-dir", dir.Join("data2"), "--dev", "--web-dir", dir.Join("empty")}, &err), 1);
  EXPECT_NE(err.find("index.html"), std::string::npos) << err;
}

class WebSessionTest : public ::testing::Test {
 protected:
  // browser_ starts as a copy of device_ and then takes the token of a second sign-in, so the two
  // are separate sessions of one account.
  void SetUp() override {
    service_ = CloudProcess::Start(dir_.Join("data"));
    ASSERT_NE(service_, nullptr);
    device_ = TestAccount::Create(service_->url(), "web@example.org");
    browser_ = device_;
    browser_.token = qb::str(TestAccount::SignIn(service_->url(), device_.email).Find("token"));
  }

  // The browser asks to be paired as `kind`; the request id.
  std::string Ask(const std::string& kind = "web") {
    const json::Value info = json::RecordBuilder().Add("name", "Chromium (web)").Add("platform", "web").Build();
    // The browser asks with its login token; the pairing kind decides whether approval grants the
    // web reads.
    const Answer started = browser_.WithToken(
        "POST", "/pairing/start", Body({{"publicKey", testing::RsaPublicKey()}, {"kind", kind}, {"deviceInfo", info}}));
    EXPECT_EQ(started.status, 200) << started.body;
    return qb::str(started.Json().Find("id"));
  }
  std::string Approve(const std::string& kind = "web") {
    const std::string id = Ask(kind);
    // The approval is sent as the device's signed request, not with a token alone.
    EXPECT_EQ(device_.Signed("POST", "/pairing/approve", Body({{"id", id}, {"payload", "sealed"}})).status, 200);
    return id;
  }
  // The status and code of each read the browser may make.
  std::vector<std::string> Reads() {
    std::vector<std::string> out;
    // Each entry is "status code"; a successful answer has no error code, so it reads "200 ".
    for (const char* path : {"/vault", "/devices", "/operations?cursor=0", "/assets/chunk-1"}) {
      const Answer a = browser_.WithToken("GET", path);
      out.push_back(std::to_string(a.status) + " " + a.Code());
    }
    return out;
  }

  TempDir dir_;
  std::unique_ptr<CloudProcess> service_;
  TestAccount device_;
  TestAccount browser_;
};

TEST_F(WebSessionTest, AnApprovedWebPairingReadsTheLibraryAndNothingElse) {
  // The upload is declared first with its size and SHA-256 digest, then its 100 bytes are sent
  // with PUT.
  const std::string bytes(100, 'x');
  ASSERT_EQ(device_.Signed("POST", "/assets/init", Body({{"id", "chunk-1"}, {"size", int64_t{100}}, {"digest", Sha256Hex(bytes)}}))
                .status, 200);
  ASSERT_EQ(device_.Signed("PUT", "/assets/chunk-1", bytes).status, 200);
  ASSERT_EQ(device_.Signed("POST", "/operations", device_.Packet("p1", 1)).status, 200);

  // Before approval the login token reads nothing of the library.
  Ask();
  // Even before approval the login token may read /vault; the other three reads need the grant.
  EXPECT_EQ(Reads(), (std::vector<std::string>{"200 ", "401 unauthorized", "401 unauthorized", "401 unauthorized"}));
  Approve();
  EXPECT_EQ(Reads(), (std::vector<std::string>{"200 ", "200 ", "200 ", "200 "}));
  EXPECT_EQ(browser_.WithToken("GET", "/assets/chunk-1").body, bytes);
  EXPECT_EQ(browser_.WithToken("GET", "/operations?cursor=0").Json().Find("operations")->as_array().size(), 1u);

  // Every write, and every read that is not the library's, is refused: with
  // 403 where a login token could otherwise act, and where a device's proof
  // is needed as any request without one (a web session has no key).
  const std::tuple<std::string, std::string, long, std::string> refused[] = {
      {"POST", "/vault", 403, "forbidden"},           {"PUT", "/vault", 403, "forbidden"},
      {"POST", "/devices/enroll", 403, "forbidden"},  {"POST", "/pairing/start", 403, "forbidden"},
      {"POST", "/pairing/cancel", 403, "forbidden"},  {"POST", "/operations", 401, "unauthorized"},
      {"POST", "/assets/init", 401, "unauthorized"},  {"PUT", "/assets/chunk-2", 401, "unauthorized"},
      {"POST", "/devices/metadata", 401, "unauthorized"}, {"POST", "/devices/revoke", 401, "unauthorized"},
      {"POST", "/pairing/approve", 401, "unauthorized"},  {"GET", "/pairing/list", 401, "unauthorized"},
      {"GET", "/events", 401, "unauthorized"},        {"GET", "/auth/me", 401, "unauthorized"},
      {"POST", "/auth/refresh", 401, "unauthorized"}, {"POST", "/account/deletion", 401, "unauthorized"},
  };
  for (const auto& [method, path, status, code] : refused) {
    // Every request carries "{}" as its body, the GETs included.
    const Answer a = browser_.WithToken(method, path, "{}");
    EXPECT_EQ(a.status, status) << method << " " << path << " " << a.body;
    EXPECT_EQ(a.Code(), code) << method << " " << path;
  }
  // The device still lists the grant, so that it can be withdrawn.
  EXPECT_EQ(device_.Signed("GET", "/pairing/list").Json().Find("requests")->as_array().size(), 2u);
  // Signing out ends the web session like any other.
  EXPECT_EQ(browser_.WithToken("POST", "/logout", "{}").status, 200);
  // Index 1 is /devices.
  EXPECT_EQ(Reads()[1], "401 unauthorized");
}

TEST_F(WebSessionTest, WithdrawingTheGrantEndsTheWebSession) {
  const std::string id = Approve();
  // Index 2 is /operations.
  ASSERT_EQ(Reads()[2], "200 ");
  EXPECT_EQ(device_.Signed("POST", "/pairing/cancel", Body({{"id", id}})).status, 200);
  // After the grant is withdrawn, /vault too answers 403 grant_withdrawn, though it was readable
  // before approval.
  EXPECT_EQ(Reads(), (std::vector<std::string>{"403 grant_withdrawn", "403 grant_withdrawn", "403 grant_withdrawn",
                                               "403 grant_withdrawn"}));
}

TEST_F(WebSessionTest, NativePairingsAndOtherSessionsGainNothing) {
  // A native approval gives the browser's token no read rights, so /devices still answers 401.
  Approve("native");
  EXPECT_EQ(Reads()[1], "401 unauthorized");
  // A web grant belongs to the session that asked for it only.
  Approve();
  TestAccount other = device_;
  // A fresh sign-in of the same account is another session, which did not ask for the grant.
  other.token = qb::str(TestAccount::SignIn(service_->url(), device_.email).Find("token"));
  EXPECT_EQ(other.WithToken("GET", "/devices").status, 401);
  // Native devices keep their proof rule.
  EXPECT_EQ(device_.WithToken("GET", "/devices").status, 401);
  EXPECT_EQ(device_.Signed("GET", "/devices").status, 200);
}

TEST(WebSessionLifetimeTest, TheGrantEndsAfterItsLifetime) {
  TempDir dir;
  // The lifetime is whole hours; the clean-up horizon is what a test can
  // reach, so the expiry itself is checked through the listed request.
  auto service = CloudProcess::Start(dir.Join("data"), {"--web-session-hours", "2"});
  ASSERT_NE(service, nullptr);
  TestAccount device = TestAccount::Create(service->url(), "life@example.org");
  TestAccount browser = device;
  browser.token = qb::str(TestAccount::SignIn(service->url(), device.email).Find("token"));
  const json::Value info = json::RecordBuilder().Add("name", "B").Add("platform", "web").Build();
  const Answer started = browser.WithToken(
      "POST", "/pairing/start", Body({{"publicKey", testing::RsaPublicKey()}, {"kind", "web"}, {"deviceInfo", info}}));
  const std::string id = qb::str(started.Json().Find("id"));
  ASSERT_EQ(device.Signed("POST", "/pairing/approve", Body({{"id", id}, {"payload", "sealed"}})).status, 200);
  // The browser reads the outcome of its own request with its token; the answer carries approvedAt
  // and expires.
  const json::Value result = browser.WithToken("GET", "/pairing/result?id=" + id).Json();
  EXPECT_EQ(qb::integer(result.Find("expires")) - qb::integer(result.Find("approvedAt")), 2 * 3600 * 1000);
}

}  // namespace
}  // namespace qb::cloud
