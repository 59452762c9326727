#pragma once

#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/json/value.h"

namespace qb::cloud {

// One HTTP request as the router sees it, independent of the transport.
struct HttpRequest {
  std::string method;
  std::string target;  // path and query exactly as received
  std::map<std::string, std::string, std::less<>> headers;  // names lower-cased
  std::string body;
  // The client's address (see ClientAddresses): the connection's peer, or
  // the address a trusted reverse proxy forwarded. Every limit kept per
  // client address uses this field. Empty when the request did not come
  // over a connection.
  std::string client_address;

  // The header value, or empty.
  std::string_view Header(std::string_view lower_name) const;
  // The path part of the target (before "?").
  std::string_view Path() const;
  // The raw value of one query parameter, or empty.
  std::string QueryValue(std::string_view name) const;
};

struct HttpResponse {
  int status = 200;
  std::string content_type = "application/json";
  std::string body;
  // Headers besides the type, length and caching the server sets itself.
  std::vector<std::pair<std::string, std::string>> headers;
};

// A JSON answer in the standard encoding.
HttpResponse JsonAnswer(const json::Value& v, int status = 200);
// {"error": code} with the status, for answers given outside any handler's
// transaction (routing, the connection's limits, the web client's files).
HttpResponse ErrorAnswer(int status, std::string_view code);

// How a handler refuses: returned as its error, the transaction rolls back
// and the client gets {"error": code}. (Call::RefuseKeepingRecords is the
// one refusal that commits.)
Error Refuse(int status, std::string_view code);
// The answer for an error a handler returned.
HttpResponse AnswerFor(const Error& error);

// Decodes a query-escaped text ("%41" and "+"); nullopt-like failure as an
// error for malformed escapes.
[[nodiscard]] Result<std::string> QueryUnescape(std::string_view text);

}  // namespace qb::cloud
