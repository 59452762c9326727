#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include <boost/beast/http/fields.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>

#include "agent/socket/caller.h"
#include "base/context.h"
#include "base/secret.h"

namespace qb::agent::socket {

namespace http = boost::beast::http;

// Request heads carry the agent credential, so their storage is overwritten
// with zeros whenever it is freed.
using Fields = http::basic_fields<ZeroingAllocator<char>>;
using RequestHead = http::request_header<Fields>;
using RequestParser = http::request_parser<http::string_body, ZeroingAllocator<char>>;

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
std::optional<Reply> CheckHead(const RequestHead& head);

// Decodes the body of a request whose head passed, and runs the call with a
// deadline of `call_limit` below `ctx`: 400 for a malformed body or an
// unknown tool, 403 with the error of a failed call, 200 with its result.
Reply AnswerCall(const Context& ctx, Caller& caller, std::chrono::milliseconds call_limit,
                 const RequestHead& head, std::string_view body);

// The HTTP response for a reply: "Cache-Control: no-store" always, the
// plain-text headers for refusals.
http::response<http::string_body> ToResponse(Reply reply, unsigned version, bool keep_alive);

}  // namespace qb::agent::socket
