/*
 * Turns requests on the agent socket into tool calls and HTTP replies. CheckHead screens a head
 * before any body is read. AnswerCall then decodes the body into name, tool and args and
 * normalises the numbers in args. It checks that the tool exists and hands the call, with the
 * bearer credential, to the Caller under a time limit. Every reply body is a one-member JSON
 * object, "error" or "result", followed by a line feed. ToResponse turns a Reply into the HTTP
 * response, with no-store caching and a content type chosen by the plain flag.
 */
#include "agent/socket/handler.h"

#include <charconv>
#include <vector>

#include <boost/beast/http/field.hpp>

#include "agent/socket/codes.h"
#include "agent/limits.h"
#include "agent/socket/limits.h"
#include "agent/tools.h"
#include "base/json/decode.h"
#include "base/json/reader.h"
#include "base/json/writer.h"

namespace qb::agent::socket {
namespace {

constexpr std::string_view kCallPath = "/call";
constexpr std::string_view kBearer = "Bearer ";
constexpr char kJsonType[] = "application/json";
constexpr char kPlainType[] = "text/plain; charset=utf-8";

// The standard encoding of {key: value} and a line feed.
Result<std::string> Body(std::string_view key, json::Value value) {
  json::Object object;
  object.emplace(std::string(key), std::move(value));
  ASSIGN_OR_RETURN(std::string text, json::MarshalStandard(json::Value(std::move(object))));
  text += '\n';
  return text;
}

Reply Answer(unsigned status, std::string_view key, json::Value value) {
  auto body = Body(key, std::move(value));
  // A result that cannot be encoded is answered as the failure it is.
  if (!body) return Answer(403, "error", body.error().text());
  // plain stays false, so the reply goes out as JSON; only Refusal sets it.
  return Reply{status, std::move(*body), false};
}

std::string_view View(boost::beast::string_view text) { return {text.data(), text.size()}; }

// "/call?x=1" yields "/call"; with no '?', find returns npos and substr keeps the whole target.
std::string_view PathOf(std::string_view target) { return target.substr(0, target.find('?')); }

// The three members of a call body; anything else is refused.
struct CallBody {
  std::string name;
  std::string tool;
  json::Value args;
};

// Numbers in the arguments are floating-point values: each is rewritten as
// the shortest text of its double, so 1, 1.0 and 1e0 are the same argument,
// to the duplicate-request check as well. A number beyond the range of a
// double is refused.
Status ReadNumbersAsDoubles(json::Value& args) {
  // Walks the arguments with an explicit stack instead of recursion, so deep nesting does not
  // deepen the call stack.
  std::vector<json::Value*> pending{&args};
  while (!pending.empty()) {
    json::Value& value = *pending.back();
    pending.pop_back();
    if (value.is_array()) {
      for (json::Value& item : value.as_array()) pending.push_back(&item);
    } else if (value.is_object()) {
      for (auto& [key, member] : value.as_object()) pending.push_back(&member);
    } else if (value.is_number()) {
      const std::string& text = value.as_number().text;
      double number = 0;
      // from_chars must consume the whole text. A value too large for a double, such as "1e400",
      // fails with an error and is refused. "1.0" and "1e0" both parse to 1 and are rewritten as
      // the same text.
      const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), number);
      if (ec != std::errc() || end != text.data() + text.size()) return Fail(codes::kInvalidRequest);
      value = json::Number{json::Value(number).as_number().text};
    }
  }
  return {};
}

Result<CallBody> DecodeBody(std::string_view body) {
  ASSIGN_OR_RETURN(const json::Value value, json::Parse(body, json::ReadMode::kExact));
  ASSIGN_OR_RETURN(const json::Fields fields, json::Fields::Of(value));
  // Any member other than these three makes the whole body a refusal.
  for (const auto& [key, member] : fields.object()) {
    if (key != "name" && key != "tool" && key != "args") return Fail(codes::kInvalidRequest);
  }
  CallBody call;
  RETURN_IF_ERROR(fields.Get("name", call.name));
  RETURN_IF_ERROR(fields.Get("tool", call.tool));
  if (const json::Value* args = fields.Raw("args"); args != nullptr) {
    // A missing or null args leaves call.args at its default; arrays, strings and other
    // non-objects are refused.
    if (!args->is_null() && !args->is_object()) return Fail(codes::kInvalidRequest);
    call.args = *args;
    RETURN_IF_ERROR(ReadNumbersAsDoubles(call.args));
  }
  return call;
}

}  // namespace

Reply Refusal(unsigned status, std::string_view code) {
  Reply reply = Answer(status, "error", json::Value(code));
  reply.plain = true;
  return reply;
}

std::optional<Reply> CheckHead(const RequestHead& head) {
  // A request with any Origin header is refused before its method or path is even looked at.
  if (!head[http::field::origin].empty()) return Refusal(403, codes::kBrowserDenied);
  if (head.method() != http::verb::post || PathOf(View(head.target())) != kCallPath) {
    return Refusal(404, codes::kNotFound);
  }
  const std::string_view authorization = View(head[http::field::authorization]);
  // Only the length after "Bearer " is checked here; the credential's content is left to the
  // Caller.
  if (!authorization.starts_with(kBearer) || authorization.size() - kBearer.size() != kCredentialLength) {
    return Refusal(401, codes::kInvalidCredential);
  }
  return std::nullopt;
}

Reply AnswerCall(const Context& ctx, Caller& caller, std::chrono::milliseconds call_limit,
                 const RequestHead& head, std::string_view body) {
  // Checked again here, before any parsing, whatever the caller of this function has enforced.
  if (body.size() > kMaxBodyBytes) return Refusal(400, codes::kInvalidRequest);
  auto call = DecodeBody(body);
  if (!call) return Refusal(400, codes::kInvalidRequest);
  // An unknown tool is refused before the credential is handed to the Caller.
  if (FindAgentTool(call->tool) == nullptr) return Refusal(400, codes::kUnknownTool);
  // Relies on CheckHead having passed this head: the prefix is known to be present, so the rest is
  // exactly kCredentialLength characters.
  const std::string_view credential = View(head[http::field::authorization]).substr(kBearer.size());
  const Context call_ctx = ctx.WithTimeout(call_limit);
  auto result = caller.AgentCall(call_ctx, credential, call->name, call->tool, call->args);
  // Cancelled as soon as the call returns, whether it succeeded or failed.
  call_ctx.Cancel();
  // The Caller's failures go out as JSON 403 replies carrying its error text, unlike the
  // plain-text refusals above.
  if (!result) return Answer(403, "error", result.error().text());
  return Answer(200, "result", std::move(*result));
}

http::response<http::string_body> ToResponse(Reply reply, unsigned version, bool keep_alive) {
  http::response<http::string_body> response{static_cast<http::status>(reply.status), version};
  response.set(http::field::cache_control, "no-store");
  response.set(http::field::content_type, reply.plain ? kPlainType : kJsonType);
  if (reply.plain) response.set("X-Content-Type-Options", "nosniff");
  response.keep_alive(keep_alive);
  response.body() = std::move(reply.body);
  // Sets Content-Length from the body, so a kept-alive client knows where the reply ends.
  response.prepare_payload();
  return response;
}

}  // namespace qb::agent::socket
