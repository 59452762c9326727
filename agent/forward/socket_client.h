#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "base/json/value.h"

namespace qb::agent::forward {

// At most this much of an answer is read.
inline constexpr size_t kMaxAnswerBytes = 2097152;
inline constexpr std::chrono::milliseconds kCallLimit{60000};

// An HTTP client whose every connection goes to the Unix socket at `path`,
// whatever host a request names. Keep-alive is off, so every call opens a
// fresh connection; each call, answer included, is limited to `limit`.
// Thread contract: immutable; safe for concurrent use.
class SocketClient {
 public:
  explicit SocketClient(std::string path, std::chrono::milliseconds limit = kCallLimit)
      : path_(std::move(path)), limit_(limit) {}
  const std::string& path() const { return path_; }
  std::chrono::milliseconds limit() const { return limit_; }

 private:
  std::string path_;
  std::chrono::milliseconds limit_;
};

// One tool call through the agent socket: POST "/call" with the credential
// as bearer token and {"args", "name", "tool"} as body. Returns the call's
// result, the error text the socket answered, or one of the codes of
// codes.h.
[[nodiscard]] Result<json::Value> RemoteCall(const Context& ctx, const SocketClient& client,
                                             std::string_view credential, std::string_view name,
                                             std::string_view tool, const json::Value& args);

// Reads an answer of the socket: the status and the first kMaxAnswerBytes
// of its body.
[[nodiscard]] Result<json::Value> DecodeAnswer(long status, std::string_view body);

}  // namespace qb::agent::forward
