#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

#include "agent/socket/caller.h"
#include "base/context.h"

namespace qb::agent::socket {

namespace http = boost::beast::http;

// One answer of the socket before it becomes an HTTP response.
struct Reply {
  unsigned status = 200;
  std::string body;    // JSON text and a line feed
  bool plain = false;  // a plain-text refusal rather than a call's answer
};

// A plain-text refusal with {"error": code} as body.
Reply Refusal(unsigned status, std::string_view code);

// The refusals decided from the request head alone, in their order (the
// origin before the path, the path before the credential); nullopt when the
// head may go on to the body.
std::optional<Reply> CheckHead(const http::request_header<>& head);

// Decodes the body of a request whose head passed, and runs the call with a
// deadline of `call_limit` below `ctx`: 400 for a malformed body or an
// unknown tool, 403 with the error of a failed call, 200 with its result.
Reply AnswerCall(const Context& ctx, Caller& caller, std::chrono::milliseconds call_limit,
                 const http::request_header<>& head, std::string_view body);

// The whole request at once: CheckHead, then AnswerCall.
Reply HandleRequest(const Context& ctx, Caller& caller, std::chrono::milliseconds call_limit,
                    const http::request<http::string_body>& request);

// The HTTP response for a reply: "Cache-Control: no-store" always, the
// plain-text headers for refusals.
http::response<http::string_body> ToResponse(Reply reply, unsigned version, bool keep_alive);

}  // namespace qb::agent::socket
