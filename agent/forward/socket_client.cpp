/*
 * Sends one tool call as an HTTP POST over a Unix socket with libcurl and turns the answer into a
 * result or an error code. RemoteCall encodes the body, bounds the timeout by the client and the
 * context, and streams the answer into a capped string while a progress callback watches the
 * context. DecodeAnswer then classifies status and body; a transfer with no status line is
 * reported as not running.
 */
#include "agent/forward/socket_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>

#include "agent/forward/codes.h"
#include "base/json/decode.h"
#include "base/json/reader.h"
#include "base/json/writer.h"
#include "base/secret.h"

namespace qb::agent::forward {
namespace {

constexpr long kStatusOk = 200;
// The socket does not look at the host; any fixed name serves.
constexpr char kCallUrl[] = "http://localhost/call";

struct EasyDeleter {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};

// Header lines may hold the credential: they are wiped before being freed.
struct HeaderDeleter {
  void operator()(curl_slist* list) const {
    for (curl_slist* node = list; node != nullptr; node = node->next) {
      sodium_memzero(node->data, std::strlen(node->data));
    }
    curl_slist_free_all(list);
  }
};

void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Keeps up to kMaxAnswerBytes; the transfer stops once that much is read.
size_t CollectAnswer(char* data, size_t size, size_t count, void* user) {
  auto* body = static_cast<std::string*>(user);
  const size_t bytes = size * count;
  const size_t room = kMaxAnswerBytes - body->size();
  body->append(data, std::min(room, bytes));
  // Returning anything other than bytes makes curl abort the transfer: with room 10 and bytes 16,
  // 10 bytes are kept, 0 is returned, and the stored body is left truncated.
  return bytes <= room ? bytes : 0;
}

// Ends the transfer as soon as the caller's context is done.
int StopWhenDone(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  // Curl calls this during the transfer because NOPROGRESS is set to 0; returning 1 aborts
  // curl_easy_perform.
  return static_cast<const Context*>(user)->Done() ? 1 : 0;
}

curl_slist* CallHeaders(std::string_view credential) {
  constexpr std::string_view kPrefix = "Authorization: Bearer ";
  WipedString authorization;
  authorization.get().reserve(kPrefix.size() + credential.size());
  authorization.get().append(kPrefix).append(credential);
  // curl_slist_append copies the text, so this local is wiped at scope end and the list's own copy
  // is wiped by HeaderDeleter.
  curl_slist* headers = curl_slist_append(nullptr, authorization.get().c_str());
  headers = curl_slist_append(headers, "Content-Type: application/json");
  headers = curl_slist_append(headers, "Connection: close");
  // Large bodies are sent at once instead of waiting for "100 Continue".
  headers = curl_slist_append(headers, "Expect:");
  return headers;
}

}  // namespace

Result<json::Value> DecodeAnswer(long status, std::string_view body) {
  // Text after the first value is ignored, so a body with trailing words still decodes, while a
  // body cut off at kMaxAnswerBytes does not parse.
  auto answer = json::Parse(body, json::ReadMode::kFirstValue);
  if (!answer) return Fail(codes::kInvalidLocalResponse);
  auto fields = json::Fields::Of(*answer);
  if (!fields) return Fail(codes::kInvalidLocalResponse);
  std::string error;
  if (!fields->Get("error", error)) return Fail(codes::kInvalidLocalResponse);
  // A non-empty error wins over both status and result: status 200 with error "odd" and result 1
  // fails as "odd".
  if (!error.empty()) return Fail(std::move(error));
  // A status other than 200 only counts when there is no error text, as for 500 with a result.
  if (status != kStatusOk) return Fail(codes::kLocalRequestDenied);
  const json::Value* result = fields->Raw("result");
  return result != nullptr ? *result : json::Value();
}

Result<json::Value> RemoteCall(const Context& ctx, const SocketClient& client, std::string_view credential,
                               std::string_view name, std::string_view tool, const json::Value& args) {
  ASSIGN_OR_RETURN(const std::string body,
                   json::MarshalStandard(json::Object{{"args", args}, {"name", name}, {"tool", tool}}));
  GlobalInit();
  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  std::unique_ptr<curl_slist, HeaderDeleter> headers(CallHeaders(credential));
  if (!easy || !headers) return Fail(codes::kNotRunning);
  std::string answer;
  // For example, a limit of 60000 ms with 250 ms left gives 250; a context already past its
  // deadline gives 1, not 0, which curl would take as no timeout.
  const long limit_ms = static_cast<long>(std::clamp<int64_t>(
      std::min<int64_t>(client.limit().count(), ctx.RemainingMillis()), 1, client.limit().count()));
  CURL* e = easy.get();
  curl_easy_setopt(e, CURLOPT_UNIX_SOCKET_PATH, client.path().c_str());
  curl_easy_setopt(e, CURLOPT_URL, kCallUrl);
  // An empty proxy together with NOPROXY "*" keeps proxy environment variables from redirecting
  // the request.
  curl_easy_setopt(e, CURLOPT_PROXY, "");
  curl_easy_setopt(e, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(e, CURLOPT_POST, 1L);
  // Curl does not copy POSTFIELDS, so body must outlive curl_easy_perform.
  curl_easy_setopt(e, CURLOPT_POSTFIELDS, body.data());
  curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(e, CURLOPT_FORBID_REUSE, 1L);
  curl_easy_setopt(e, CURLOPT_FRESH_CONNECT, 1L);
  curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, limit_ms);
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, StopWhenDone);
  curl_easy_setopt(e, CURLOPT_XFERINFODATA, &ctx);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, CollectAnswer);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &answer);
  // The return code is not checked; only the response code read below decides the outcome.
  curl_easy_perform(e);
  long status = 0;
  curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &status);
  // No status line means no answer at all: nothing listens, the connection
  // was refused, or a limit passed first.
  if (status == 0) return Fail(codes::kNotRunning);
  return DecodeAnswer(status, answer);
}

}  // namespace qb::agent::forward
