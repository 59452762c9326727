// HTTPS: the program serves TLS with the given certificate and key.
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include "cloud/testing/cloud_process.h"

namespace qb::cloud {
namespace {

using testing::CloudProcess;
using testing::TempDir;

// libcurl write callback: appends each chunk to the std::string given as CURLOPT_WRITEDATA.
// Returning a count other than size * n would make curl abort the transfer.
size_t Collect(char* data, size_t size, size_t n, void* out) {
  static_cast<std::string*>(out)->append(data, size * n);
  return size * n;
}

TEST(TlsTest, ServesHttpsWithTheGivenCertificate) {
  TempDir dir;
  const std::string cert = dir.Join("cert.pem");
  const std::string key = dir.Join("key.pem");
  const std::string make = "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=localhost "
                           "-addext subjectAltName=IP:127.0.0.1 -keyout " + key + " -out " + cert + " 2>/dev/null";
  ASSERT_EQ(std::system(make.c_str()), 0);
  auto service = CloudProcess::Start(dir.Join("data"), {"--tls-cert", cert, "--tls-key", key});
  ASSERT_NE(service, nullptr);
  ASSERT_TRUE(service->url().starts_with("https://127.0.0.1:")) << service->url();

  CURL* curl = curl_easy_init();
  std::string body;
  const std::string url = service->url() + "/auth/start";
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, "{\"email\":\"tls@example.org\"}");
  // Trusting the generated certificate as the only CA keeps certificate verification on and still
  // lets it pass.
  curl_easy_setopt(curl, CURLOPT_CAINFO, cert.c_str());
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
  ASSERT_EQ(curl_easy_perform(curl), CURLE_OK);
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_cleanup(curl);
  EXPECT_EQ(status, 200);
  EXPECT_NE(body.find("devCode"), std::string::npos);

  // Plain HTTP to the TLS port gets no answer.
  std::string plain = service->url();
  plain.replace(0, 5, "http");
  CURL* second = curl_easy_init();
  curl_easy_setopt(second, CURLOPT_URL, (plain + "/auth/start").c_str());
  // Bounds the wait in case the server keeps the plain connection open, waiting for a TLS
  // handshake.
  curl_easy_setopt(second, CURLOPT_TIMEOUT_MS, 5000L);
  curl_easy_setopt(second, CURLOPT_WRITEFUNCTION, Collect);
  curl_easy_setopt(second, CURLOPT_WRITEDATA, &body);
  const CURLcode refused = curl_easy_perform(second);
  long plain_status = 0;
  curl_easy_getinfo(second, CURLINFO_RESPONSE_CODE, &plain_status);
  curl_easy_cleanup(second);
  // A transport error and a non-200 reply both count as no answer.
  EXPECT_TRUE(refused != CURLE_OK || plain_status != 200);
}

}  // namespace
}  // namespace qb::cloud
