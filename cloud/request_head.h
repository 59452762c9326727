#pragma once

#include <cstdint>
#include <optional>

#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>

#include "cloud/http.h"
#include "cloud/service.h"

namespace qb::cloud {

// How every request is read: one parser per request, its head bounded by
// kMaxHeaderBytes and its body by the limit of its endpoint.
using RequestParser = boost::beast::http::request_parser<boost::beast::http::string_body>;

constexpr size_t kMaxHeaderBytes = 16 * 1024;
// Bytes a connection holds unparsed at once: a head, or a line of a body's
// framing, never more (the body itself goes on into the request).
constexpr size_t kReadBufferBytes = kMaxHeaderBytes + 16 * 1024;
// A body up to this size is read before the store is asked about the
// caller; a larger one only after (Service::CheckCaller).
constexpr uint64_t kUncheckedBody = 64 * 1024;

// Sets the limits for reading a head; a declared body above the largest
// limit of any endpoint fails the head already.
void PrepareParser(RequestParser& parser);

// The request of a parsed head, without its body.
HttpRequest HeadOf(const RequestParser& parser);

// What a parsed head decides.
struct HeadVerdict {
  RouteMatch route;                     // where the request goes
  std::optional<HttpResponse> refusal;  // answer this and close
  uint64_t body_bytes = 0;              // else the declared body to read
  bool check_caller_first = false;      // ask the store before reading it
};

// Refuses every framing but Content-Length (411: our clients always
// declare the length, and only a declared length bounds the bytes of a
// request before they arrive), then the head's checks of the service.
HeadVerdict JudgeHead(const Service& service, const RequestParser& parser, const HttpRequest& head);

}  // namespace qb::cloud
