/*
 * Test helpers that send one HTTP request over a Unix domain socket with libcurl and collect the
 * status, the lower-cased headers and the body into an HttpAnswer. SendRequest builds an easy
 * handle and points the write and header callbacks at the answer's fields. It then performs the
 * transfer and frees the handle and header list. SendCall wraps it as a POST to /call with a
 * bearer header and a JSON body.
 */
#include "agent/socket/testing/socket_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>

#include "base/json/writer.h"

namespace qb::agent::socket::testing {
namespace {

// Appends each chunk of the body as libcurl delivers it; returning the full byte count tells
// libcurl the chunk was taken.
size_t CollectBody(char* data, size_t size, size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

// Called once per header line; the status line and the blank closing line have no colon and are
// skipped. "Content-Type: text/plain\r\n" is stored as "content-type" → "text/plain", and a
// repeated header name keeps only its last value.
size_t CollectHeader(char* data, size_t size, size_t count, void* user) {
  const std::string line(data, size * count);
  const size_t colon = line.find(':');
  if (colon != std::string::npos) {
    std::string name = line.substr(0, colon);
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    std::string value = line.substr(colon + 1);
    value.erase(0, value.find_first_not_of(' '));
    value.erase(value.find_last_not_of("\r\n") + 1);
    (*static_cast<std::map<std::string, std::string>*>(user))[name] = value;
  }
  return size * count;
}

}  // namespace

HttpAnswer SendRequest(const std::string& path, std::string_view method, std::string_view target,
                       const std::vector<std::string>& headers, std::string_view body) {
  HttpAnswer answer;
  CURL* easy = curl_easy_init();
  // An empty "Expect:" header stops libcurl from adding "Expect: 100-continue" to requests with a
  // body.
  curl_slist* list = curl_slist_append(nullptr, "Expect:");
  for (const std::string& header : headers) list = curl_slist_append(list, header.c_str());
  // The host only fills the URL; the connection goes to the socket at `path`.
  const std::string url = "http://localhost" + std::string(target);
  const std::string verb(method);
  curl_easy_setopt(easy, CURLOPT_UNIX_SOCKET_PATH, path.c_str());
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  // An empty proxy string keeps proxy settings from the environment from being used.
  curl_easy_setopt(easy, CURLOPT_PROXY, "");
  curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, verb.c_str());
  // Only non-GET requests carry the body; the explicit size means it need not be NUL-terminated
  // and may hold zero bytes.
  if (method != "GET") {
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  }
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, list);
  curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, 60000L);
  // Keeps libcurl from using signals for its timeout, which matters when tests run it on several
  // threads.
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, CollectBody);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &answer.body);
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, CollectHeader);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, &answer.headers);
  // When the transfer fails (refused connection, timeout), status stays 0 and the body or headers
  // may hold whatever arrived.
  if (curl_easy_perform(easy) == CURLE_OK) curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &answer.status);
  curl_slist_free_all(list);
  curl_easy_cleanup(easy);
  return answer;
}

HttpAnswer SendCall(const std::string& path, std::string_view credential, std::string_view name,
                    std::string_view tool, const json::Value& args) {
  const std::string body =
      json::MarshalStandard(json::Value(json::Object{{"args", args}, {"name", name}, {"tool", tool}})).value();
  return SendRequest(path, "POST", "/call", {"Authorization: Bearer " + std::string(credential)}, body);
}

}  // namespace qb::agent::socket::testing
