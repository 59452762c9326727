#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <curl/curl.h>

#include "base/context.h"
#include "base/error.h"
#include "base/json/value.h"
#include "core/crypto/keys.h"
#include "protocol/endpoints.h"
#include "sync/endpoint.h"

namespace qb::sync {

// Bounds of every read and of every signed body.
inline constexpr size_t kMaxSignedBody = protocol::kMaxChunkBody;  // 5 MiB
inline constexpr size_t kMaxJsonAnswer = 16777216;    // 16 MiB
inline constexpr size_t kMaxUploadAnswer = 4096;      // read and discarded
inline constexpr size_t kMaxErrorCode = 128;          // longer codes are replaced
inline constexpr int64_t kExchangeTimeoutMillis = 60000;
// How long a transfer waits on its sockets before looking at its context again.
inline constexpr int kCancelCheckMillis = 20;

// What the service answered: the status and the body read up to the bound
// the caller gave.
struct Answer {
  int status = 0;
  std::string body;
  bool over_limit = false;  // the body went beyond the bound; the rest was not read
};

// An endpoint of the service's table and, for a read that takes one, its
// query of one escaped value.
struct Target {
  // NOLINTNEXTLINE(google-explicit-constructor): a call names just the table's entry.
  Target(const protocol::Endpoint& endpoint) : method(endpoint.method), uri(endpoint.path) {}
  Target(const protocol::Endpoint& endpoint, std::string_view name, std::string_view value);
  std::string_view method;
  std::string uri;
};

// Receives the decoded JSON of a successful answer.
using AnswerDecoder = std::function<Status(json::Value)>;

// Judges an answer of a JSON exchange: a 2xx answer is decoded (when a
// decoder is given), any other becomes a cloud error with the service's
// code. Kept apart from the transport so that it can be fuzzed.
[[nodiscard]] Status HandleAnswer(int status, std::string_view body, const AnswerDecoder& decode);

// The HTTP client of the cloud service for one operation: the validated
// endpoint, one libcurl handle (so an operation's requests reuse their
// connection) and, for an enrolled device, the signing secret. A transfer
// ends within kCancelCheckMillis of its context being done, even while the
// connection is idle.
// Thread contract: not safe for concurrent use; it belongs to the one
// operation that built it.
class API {
 public:
  [[nodiscard]] static Result<API> NewAPI(std::string_view endpoint);

  // The device's Ed25519 secret (base64 of 64 bytes); set once, right after
  // construction, by operations that act as an enrolled device.
  void set_signing_key(core::DeviceSigningKey key) { signing_key_ = std::move(key); }

  // Sends one request and returns the answer whatever its status. The body
  // is read up to `answer_limit` bytes; beyond that the transfer stops and
  // over_limit is set. A transport failure of any kind is kConnectFailed.
  [[nodiscard]] Result<Answer> request(const Context& ctx, std::string_view method, std::string_view path,
                                       std::string_view token, std::optional<std::string_view> body,
                                       size_t answer_limit = kMaxJsonAnswer);

  // A JSON exchange: `data` (when given) is the body in the standard JSON
  // form; a 2xx answer goes to `decode` (when given).
  [[nodiscard]] Status call(const Context& ctx, std::string_view method, std::string_view path,
                            std::string_view token, const json::Value* data, const AnswerDecoder& decode = {});
  // The same, decoding into a wire record (or a plain JSON value).
  template <typename T>
  [[nodiscard]] Status call(const Context& ctx, std::string_view method, std::string_view path,
                            std::string_view token, const json::Value* data, T* out);
  // The same for an endpoint of the table.
  [[nodiscard]] Status call(const Context& ctx, const Target& target, std::string_view token, const json::Value* data,
                            const AnswerDecoder& decode = {}) {
    return call(ctx, target.method, target.uri, token, data, decode);
  }
  template <typename T>
  [[nodiscard]] Status call(const Context& ctx, const Target& target, std::string_view token, const json::Value* data,
                            T* out) {
    return call(ctx, target.method, target.uri, token, data, out);
  }

  // Stores one encrypted attachment chunk.
  [[nodiscard]] Status upload(const Context& ctx, std::string_view id, std::string_view token,
                              std::string_view data);
  // Fetches one chunk of at most `max` bytes.
  [[nodiscard]] Result<std::string> download(const Context& ctx, std::string_view id, std::string_view token,
                                             size_t max);

 private:
  struct EasyDeleter {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
  };
  struct MultiDeleter {
    void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
  };
  struct Outgoing;
  // How the answer body is read.
  struct Reading {
    size_t limit = kMaxJsonAnswer;
    // Stops before reading any byte of an answer whose status is not 200.
    bool only_ok = false;
  };

  API(Endpoint endpoint, CURLM* multi, CURL* easy) : endpoint_(std::move(endpoint)), multi_(multi), easy_(easy) {}

  [[nodiscard]] Result<Outgoing> prepare(std::string_view method, std::string_view path,
                                         std::optional<std::string_view> body) const;
  // A request with the JSON headers: "Authorization" when there is a token,
  // "Content-Type" always, then the proof.
  [[nodiscard]] Result<Outgoing> prepareJson(std::string_view method, std::string_view path, std::string_view token,
                                             std::optional<std::string_view> body) const;
  // Adds the proof headers when both the signing secret and the token are set.
  [[nodiscard]] Status sign(Outgoing& req, std::string_view token) const;
  // Performs the exchange; nullopt on a transport failure.
  [[nodiscard]] std::optional<Answer> send(const Context& ctx, const Outgoing& req, Reading reading);
  // Runs the prepared transfer of the easy handle until it ends or `ctx` is
  // done (then CURLE_ABORTED_BY_CALLBACK).
  [[nodiscard]] CURLcode perform(const Context& ctx);

  Endpoint endpoint_;
  // The multi handle holds the connection cache; the easy handle is added
  // to it only for the length of one transfer.
  std::unique_ptr<CURLM, MultiDeleter> multi_;
  std::unique_ptr<CURL, EasyDeleter> easy_;
  core::DeviceSigningKey signing_key_;
};

template <typename T>
Status API::call(const Context& ctx, std::string_view method, std::string_view path, std::string_view token,
                 const json::Value* data, T* out) {
  return call(ctx, method, path, token, data, [out](json::Value v) -> Status {
    if constexpr (std::same_as<T, json::Value>) {
      *out = std::move(v);
    } else {
      ASSIGN_OR_RETURN(*out, T::FromJson(v));
    }
    return {};
  });
}

}  // namespace qb::sync
