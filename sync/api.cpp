/*
 * Carries JSON calls, chunk uploads and chunk downloads to the service over one libcurl easy
 * handle driven through a multi handle. prepare resolves the path against the endpoint.
 * prepareJson or upload then adds the Authorization and Content-Type headers, and sign adds the
 * request-proof headers. send configures the reset handle and runs perform, which polls so a
 * cancelled context is noticed. WriteAnswer collects the body into a bounded Sink, and call turns
 * the answer into a decoded value or a CloudError through HandleAnswer. send resets and reuses the
 * same easy handle, so requests on one API run one after another.
 */
#include "sync/api.h"

#include <algorithm>
#include <array>
#include <mutex>
#include <memory>
#include <new>

#include "base/clock.h"
#include "base/encoding.h"
#include "base/json/reader.h"
#include "base/json/writer.h"
#include "core/crypto/crypto.h"
#include "base/random.h"
#include "protocol/request_proof.h"
#include "sync/cloud_error.h"
#include "sync/messages.h"

namespace qb::sync {

// The body is a view that must stay valid until send returns. Each header is a complete "Name:
// value" line.
struct API::Outgoing {
  std::string method;
  std::optional<std::string_view> body;
  RequestUrl url;
  std::vector<std::string> headers;
};

namespace {

// The nonce is 16 random bytes, hex-encoded to 32 characters for the nonce header.
constexpr size_t kNonceBytes = 16;

void GlobalInit() {
  static std::once_flag once;
  // call_once makes curl_global_init run at most once per process, even when NewAPI is called from
  // several threads.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// Where the answer body goes while libcurl reads it.
struct Sink {
  CURL* easy;
  size_t limit;
  bool only_ok;
  Answer answer;
  bool stopped_on_status = false;
};

// libcurl always passes a size of 1, so length is the byte count. Returning less than length makes
// libcurl end the transfer with CURLE_WRITE_ERROR, which send recognises through the sink's flags.
size_t WriteAnswer(char* data, size_t, size_t length, void* user) {
  Sink& sink = *static_cast<Sink*>(user);
  // With only_ok, the status is checked on the first body bytes, and a non-200 answer stops the
  // transfer before any of its body is kept.
  if (sink.only_ok) {
    long code = 0;
    curl_easy_getinfo(sink.easy, CURLINFO_RESPONSE_CODE, &code);
    if (code != 200) {
      sink.stopped_on_status = true;
      return 0;
    }
  }
  std::string& body = sink.answer.body;
  // The reservation is made once, from the announced Content-Length capped at the limit; for
  // example, 10 MB announced against a 1 MB limit reserves 1 MB.
  if (body.empty()) {
    curl_off_t announced = -1;
    curl_easy_getinfo(sink.easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
    if (announced > 0) body.reserve(std::min(static_cast<size_t>(announced), sink.limit));
  }
  // Appends are bounded, so body.size() never exceeds limit and this subtraction does not wrap.
  // For example, with a limit of 100, a body of 90 and a 30-byte chunk, 10 bytes are kept and
  // over_limit is set.
  const size_t room = sink.limit - body.size();
  if (length > room) {
    // Bytes beyond the bound are never kept: the transfer stops here.
    body.append(data, room);
    sink.answer.over_limit = true;
    return 0;
  }
  body.append(data, length);
  return length;
}

// `value` escaped for a URL query ("" when escaping fails).
std::string QueryEscape(std::string_view value) {
  std::unique_ptr<char, decltype(&curl_free)> escaped(
      curl_easy_escape(nullptr, value.data(), static_cast<int>(value.size())), curl_free);
  return escaped ? std::string(escaped.get()) : std::string();
}

bool IsSuccess(int status) { return status >= 200 && status <= 299; }

// The "Authorization" header. A token comes from the service; one with a
// line break or NUL could add headers of its own, so it is refused.
Result<std::string> AuthorizationHeader(std::string_view token) {
  // The three-character view includes the NUL, which a plain string literal would drop.
  if (token.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos) {
    return Fail(kInvalidToken);
  }
  return "Authorization: Bearer " + std::string(token);
}

// The chunk endpoints' prefix and the chunk id escaped as one path segment.
std::string ChunkPath(CURL* easy, std::string_view id) {
  char* escaped = curl_easy_escape(easy, id.data(), static_cast<int>(id.size()));
  if (escaped == nullptr) throw std::bad_alloc();
  std::string path = std::string(protocol::kAssetPut.path) + escaped;
  curl_free(escaped);
  return path;
}

}  // namespace

// The value is escaped, and the name is not: name "q" with value "a b" gives path + "?q=a%20b".
Target::Target(const protocol::Endpoint& endpoint, std::string_view name, std::string_view value)
    : method(endpoint.method), uri(std::string(endpoint.path) + "?" + std::string(name) + "=" + QueryEscape(value)) {}

// On success the body is parsed only when there is a decoder; only its first JSON value is read,
// and a parse or decode failure gives kUnrecognisedAnswer. On failure the body's "error" string
// becomes the code when it has 1 to kMaxErrorCode characters; otherwise the code is
// kCodeRequestFailed.
Status HandleAnswer(int status, std::string_view body, const AnswerDecoder& decode) {
  if (IsSuccess(status)) {
    if (!decode) return {};
    auto value = json::Parse(body, json::ReadMode::kFirstValue);
    if (!value || !decode(std::move(*value))) return Fail(kUnrecognisedAnswer);
    return {};
  }
  std::string code;
  if (auto value = json::Parse(body, json::ReadMode::kFirstValue); value && value->is_object()) {
    if (const json::Value* error = value->Find("error"); error != nullptr && error->is_string()) {
      code = error->as_string();
    }
  }
  if (code.empty() || code.size() > kMaxErrorCode) code = kCodeRequestFailed;
  return Fail(CloudError(status, std::move(code)));
}

Result<API> API::NewAPI(std::string_view endpoint) {
  ASSIGN_OR_RETURN(Endpoint parsed, Endpoint::Parse(endpoint));
  GlobalInit();
  CURLM* multi = curl_multi_init();
  // If the easy handle cannot be made, the multi handle made just before is freed first.
  if (multi == nullptr) return Fail("out of memory");
  CURL* easy = curl_easy_init();
  if (easy == nullptr) {
    curl_multi_cleanup(multi);
    return Fail("out of memory");
  }
  return API(std::move(parsed), multi, easy);
}

Result<API::Outgoing> API::prepare(std::string_view method, std::string_view path,
                                   std::optional<std::string_view> body) const {
  ASSIGN_OR_RETURN(RequestUrl url, endpoint_.Resolve(path));
  return Outgoing{std::string(method), body, std::move(url), {}};
}

Status API::sign(Outgoing& req, std::string_view token) const {
  // Without a signing key or a token the request goes unsigned.
  if (signing_key_.empty() || token.empty()) return {};
  const std::string_view body = req.body.value_or(std::string_view());
  if (body.size() > kMaxSignedBody) return Fail(kRequestTooLarge);
  std::array<uint8_t, kNonceBytes> nonce;
  RETURN_IF_ERROR(qb::RandomBytes(nonce));
  // The proof covers the method, the resolved URI, the body, the token, the current time and the
  // fresh nonce.
  ASSIGN_OR_RETURN(const protocol::ProofHeaders proof,
                   protocol::SignRequest({req.method, req.url.uri}, body, token, signing_key_,
                                         NowMillis(), HexEncode(nonce)));
  req.headers.push_back(std::string(protocol::kTimeHeader) + ": " + proof.time);
  req.headers.push_back(std::string(protocol::kNonceHeader) + ": " + proof.nonce);
  req.headers.push_back(std::string(protocol::kProofHeader) + ": " + proof.proof);
  return {};
}

// Returns nullopt when the context is already done, when a header cannot be added, or when the
// transport fails. A transfer that WriteAnswer stopped still returns its partial answer.
std::optional<Answer> API::send(const Context& ctx, const Outgoing& req, Reading reading) {
  if (ctx.Done()) return std::nullopt;
  CURL* easy = easy_.get();
  // A reset keeps the handle's open connections for the next request.
  curl_easy_reset(easy);
  std::unique_ptr<curl_slist, SlistDeleter> headers;
  auto append = [&headers](const char* line) {
    curl_slist* grown = curl_slist_append(headers.get(), line);
    if (grown == nullptr) return false;
    headers.release();
    headers.reset(grown);
    return true;
  };
  for (const std::string& h : req.headers) {
    if (!append(h.c_str())) return std::nullopt;
  }
  // libcurl would otherwise wait for "100 Continue" before large bodies.
  if (!append("Expect:")) return std::nullopt;

  Sink sink{easy, reading.limit, reading.only_ok, {}, false};
  // The remaining time is capped at kExchangeTimeoutMillis and kept at least 1 ms, because a
  // timeout of 0 tells libcurl never to time out.
  const int64_t timeout = std::clamp<int64_t>(ctx.RemainingMillis(), 1, kExchangeTimeoutMillis);
  curl_easy_setopt(easy, CURLOPT_CURLU, req.url.url.get());
  // Only http and https are allowed and redirects are not followed, so a request never leaves the
  // configured endpoint.
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
  // No proxy from the environment: requests go to the endpoint itself.
  curl_easy_setopt(easy, CURLOPT_PROXY, "");
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
  // NOSIGNAL stops libcurl from using signals for its timeouts, which would be unsafe with other
  // threads running.
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout));
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, WriteAnswer);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers.get());
  // Any other method, and a GET with a body, sends its body with the method set by name. A null
  // body pointer is replaced by "" so that an empty body goes out with size 0.
  if (req.method == "GET" && !req.body) {
    curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
  } else {
    const std::string_view body = req.body.value_or(std::string_view());
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, body.data() == nullptr ? "" : body.data());
    curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, req.method.c_str());
  }

  const CURLcode result = perform(ctx);
  long status = 0;
  // The status is read even after a failure, and it stays 0 when no response arrived.
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
  sink.answer.status = static_cast<int>(status);
  // Stopping the transfer ourselves (bound reached, status refused) still
  // yields the answer; every other failure is the transport's.
  const bool stopped_by_us = result == CURLE_WRITE_ERROR && (sink.answer.over_limit || sink.stopped_on_status);
  if (result != CURLE_OK && !stopped_by_us) return std::nullopt;
  return std::move(sink.answer);
}

// The handle is added, and curl_multi_perform and curl_multi_poll alternate until the transfer
// finishes, the context is done, or a multi call fails. The handle is always removed afterwards,
// so the next send can add it again. A cancelled context leaves CURLE_ABORTED_BY_CALLBACK as the
// result.
CURLcode API::perform(const Context& ctx) {
  CURLM* multi = multi_.get();
  if (curl_multi_add_handle(multi, easy_.get()) != CURLM_OK) return CURLE_FAILED_INIT;
  CURLcode result = CURLE_ABORTED_BY_CALLBACK;
  while (!ctx.Done()) {
    int running = 0;
    if (curl_multi_perform(multi, &running) != CURLM_OK) {
      result = CURLE_FAILED_INIT;
      break;
    }
    if (running == 0) {
      int left = 0;
      const CURLMsg* msg = curl_multi_info_read(multi, &left);
      // With nothing left running, the finished transfer's own code is the result; a missing
      // message counts as a failure.
      result = msg != nullptr && msg->msg == CURLMSG_DONE ? msg->data.result : CURLE_FAILED_INIT;
      break;
    }
    // Wakes on socket activity or after the interval, whichever is first,
    // so that a cancelled context is seen while nothing arrives.
    if (curl_multi_poll(multi, nullptr, 0, kCancelCheckMillis, nullptr) != CURLM_OK) {
      result = CURLE_FAILED_INIT;
      break;
    }
  }
  curl_multi_remove_handle(multi, easy_.get());
  return result;
}

// Authorization is added only when there is a token. The JSON content type is set even on a
// bodiless GET, such as a chunk download.
Result<API::Outgoing> API::prepareJson(std::string_view method, std::string_view path, std::string_view token,
                                       std::optional<std::string_view> body) const {
  ASSIGN_OR_RETURN(Outgoing req, prepare(method, path, body));
  if (!token.empty()) {
    ASSIGN_OR_RETURN(std::string authorization, AuthorizationHeader(token));
    req.headers.push_back(std::move(authorization));
  }
  req.headers.push_back("Content-Type: application/json");
  RETURN_IF_ERROR(sign(req, token));
  return req;
}

Result<Answer> API::request(const Context& ctx, std::string_view method, std::string_view path,
                            std::string_view token, std::optional<std::string_view> body, size_t answer_limit) {
  ASSIGN_OR_RETURN(const Outgoing req, prepareJson(method, path, token, body));
  // The whole answer is read up to answer_limit, whatever its status.
  std::optional<Answer> answer = send(ctx, req, Reading{answer_limit, false});
  if (!answer) return Fail(kConnectFailed);
  return std::move(*answer);
}

// The body is marshalled in standard form. An oversized answer is refused before its status is
// looked at.
Status API::call(const Context& ctx, std::string_view method, std::string_view path, std::string_view token,
                 const json::Value* data, const AnswerDecoder& decode) {
  std::optional<std::string> body;
  if (data != nullptr) {
    ASSIGN_OR_RETURN(body, json::MarshalStandard(*data));
  }
  ASSIGN_OR_RETURN(const Answer answer, request(ctx, method, path, token, body, kMaxJsonAnswer));
  if (answer.over_limit) return Fail(kAnswerTooLarge);
  return HandleAnswer(answer.status, answer.body, decode);
}

// The chunk is sent as raw bytes. Only the status is used, and a failing status becomes a
// CloudError with kCodeUploadFailed.
Status API::upload(const Context& ctx, std::string_view id, std::string_view token, std::string_view data) {
  ASSIGN_OR_RETURN(Outgoing req, prepare(protocol::kAssetPut.method, ChunkPath(easy_.get(), id), data));
  ASSIGN_OR_RETURN(std::string authorization, AuthorizationHeader(token));
  req.headers.push_back(std::move(authorization));
  req.headers.push_back("Content-Type: application/octet-stream");
  RETURN_IF_ERROR(sign(req, token));
  // The answer is read only up to its bound and then dropped.
  std::optional<Answer> answer = send(ctx, req, Reading{kMaxUploadAnswer, false});
  if (!answer) return Fail(kUploadConnectFailed);
  if (!IsSuccess(answer->status)) return Fail(CloudError(answer->status, kCodeUploadFailed));
  return {};
}

// With only_ok set, a non-200 answer's body is not read. The status is checked before over_limit,
// so such an answer reports its status, not a size error.
Result<std::string> API::download(const Context& ctx, std::string_view id, std::string_view token, size_t max) {
  ASSIGN_OR_RETURN(const Outgoing req,
                   prepareJson(protocol::kAssetGet.method, ChunkPath(easy_.get(), id), token, std::nullopt));
  std::optional<Answer> answer = send(ctx, req, Reading{max, true});
  if (!answer) return Fail(kConnectFailed);
  if (answer->status != 200) return Fail(CloudError(answer->status, kCodeDownloadFailed));
  if (answer->over_limit) return Fail(kDownloadTooLarge);
  return std::move(answer->body);
}

}  // namespace qb::sync
