/*
 * Helpers the router uses to read an HttpRequest and to build an HttpResponse. Header, Path and
 * QueryValue read the received target and the header map without changing them, and QueryValue
 * passes a matched value through QueryUnescape. Refuse wraps a status and code in a cloud Error;
 * AnswerFor later turns that error back into the same status with a {"error": code} body through
 * ErrorAnswer and JsonAnswer, and turns any other error into a 500 with the internal code.
 */
#include "cloud/http.h"

#include "base/json/writer.h"
#include "cloud/messages.h"

namespace qb::cloud {

std::string_view HttpRequest::Header(std::string_view lower_name) const {
  // The header map's transparent comparator lets a string_view be looked up directly; names must
  // be given in lower case because the map holds them that way.
  auto it = headers.find(lower_name);
  return it == headers.end() ? std::string_view() : std::string_view(it->second);
}

std::string_view HttpRequest::Path() const {
  std::string_view t = target;
  // Without a '?', find returns npos and substr keeps the whole target.
  return t.substr(0, t.find('?'));
}

// Returns the first parameter whose raw name matches. A bare name with no "=", or a value with a
// malformed escape, gives an empty string, the same as an absent parameter; for "?cursor=5&x",
// "cursor" gives "5".
std::string HttpRequest::QueryValue(std::string_view name) const {
  std::string_view t = target;
  const size_t mark = t.find('?');
  if (mark == std::string_view::npos) return {};
  std::string_view query = t.substr(mark + 1);
  while (!query.empty()) {
    const size_t amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    const size_t eq = pair.find('=');
    // Names are compared before any unescaping, so an escaped name never matches.
    if (pair.substr(0, eq) != name) continue;
    if (eq == std::string_view::npos) return {};
    auto value = QueryUnescape(pair.substr(eq + 1));
    return value ? *value : std::string();
  }
  return {};
}

HttpResponse JsonAnswer(const json::Value& v, int status) {
  HttpResponse r;
  r.status = status;
  auto text = json::MarshalStandard(v);
  // Every answer is built from numbers made of integers and strings, which
  // always encode; an encoding failure is a programming fault.
  r.body = text ? std::move(*text) : std::string("{\"error\":\"internal_error\"}");
  return r;
}

HttpResponse ErrorAnswer(int status, std::string_view code) {
  json::Object o;
  o.emplace("error", std::string(code));
  return JsonAnswer(json::Value(std::move(o)), status);
}

Error Refuse(int status, std::string_view code) {
  return Error::Cloud(status, std::string(code), std::string(code));
}

HttpResponse AnswerFor(const Error& error) {
  if (const Error* cloud = error.FindCloud()) return ErrorAnswer(cloud->status(), cloud->code());
  return ErrorAnswer(500, codes::kInternal);
}

namespace {
// Value of one hexadecimal digit in either case, or -1 when the character is not a hex digit.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
}  // namespace

Result<std::string> QueryUnescape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+') {
      out += ' ';
    } else if (c == '%') {
      // Two characters must follow '%': a trailing "%4" fails the check.
      if (i + 2 >= text.size()) return Fail("bad escape");
      const int hi = HexValue(text[i + 1]);
      const int lo = HexValue(text[i + 2]);
      if (hi < 0 || lo < 0) return Fail("bad escape");
      // "%41" gives 4 * 16 + 1 = 65, and i skips both digits.
      out += static_cast<char>(hi * 16 + lo);
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace qb::cloud
