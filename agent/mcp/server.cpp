#include "agent/mcp/server.h"

#include <array>
#include <utility>

#include "agent/mcp/catalogue.h"
#include "agent/mcp/codes.h"
#include "agent/mcp/validate.h"
#include "agent/tools.h"
#include "base/json/decode.h"
#include "base/json/raw_text.h"
#include "base/json/reader.h"
#include "base/json/writer.h"
#include "base/line_reader.h"

namespace qb::agent::mcp {
namespace {

constexpr std::array<std::string_view, 4> kSupportedVersions = {
    "2024-11-05", "2025-03-26", "2025-06-18", "2025-11-25"};

constexpr std::string_view kNullId = "null";

// One decoded message; members other than these are ignored.
struct Message {
  std::optional<std::string> id;  // as it will be echoed; absent for a notification
  std::string method;
  std::string protocol_version;
  std::string tool;
  json::Value arguments;  // an object, or null when absent
};

Result<Message> Decode(std::string_view line) {
  ASSIGN_OR_RETURN(json::Value root, json::Parse(line));
  ASSIGN_OR_RETURN(const json::Fields fields, json::Fields::Of(root));
  std::string version;
  RETURN_IF_ERROR(fields.Get("jsonrpc", version));
  if (version != "2.0") return Fail(codes::kInvalidRequest);
  Message message;
  if (fields.Raw("id") != nullptr) message.id = json::CompactStandard(json::RawMember(line, "id").value_or(kNullId));
  RETURN_IF_ERROR(fields.Get("method", message.method));
  // Objects are moved out (null when absent), so large arguments are not copied.
  ASSIGN_OR_RETURN(json::Value params, json::TakeMember(root, "params", json::Type::kObject));
  ASSIGN_OR_RETURN(const json::Fields param_fields, json::Fields::Of(params));
  RETURN_IF_ERROR(param_fields.Get("protocolVersion", message.protocol_version));
  RETURN_IF_ERROR(param_fields.Get("name", message.tool));
  ASSIGN_OR_RETURN(message.arguments, json::TakeMember(params, "arguments", json::Type::kObject));
  return message;
}

json::Value ErrorBody(int code, std::string message) {
  return json::Object{{"code", code}, {"message", std::move(message)}};
}

enum class Outcome { kResult, kError };

// The outgoing line: the members in key order, as the standard encoder
// writes them, with the id echoed as the text it was received as.
std::string Answer(std::string_view id, Outcome outcome, const json::Value& body) {
  auto text = json::MarshalStandard(body);
  if (!text) {
    // Only a result holding a number that is not JSON can fail to encode.
    return Answer(id, Outcome::kError, ErrorBody(codes::kInvalidParamsCode, text.error().text()));
  }
  std::string line = "{";
  if (outcome == Outcome::kError) line.append("\"error\":").append(*text).append(",");
  line.append("\"id\":").append(id).append(",\"jsonrpc\":\"2.0\"");
  if (outcome == Outcome::kResult) line.append(",\"result\":").append(*text);
  line += '}';
  return line;
}

json::Value TextContent(std::string text, bool is_error) {
  json::Object result{
      {"content", json::Array{json::Object{{"type", "text"}, {"text", std::move(text)}}}}};
  if (is_error) result.emplace("isError", true);
  return result;
}

json::Value InitializeResult(const ToolCall& call, std::string_view requested) {
  std::string_view version = kLatestProtocolVersion;
  for (std::string_view supported : kSupportedVersions) {
    if (supported == requested) version = supported;
  }
  // Files the connection for the user's approval as soon as the agent
  // client starts, so it can be approved before the first real call. Its
  // outcome does not change the answer.
  (void)call(Context::Background(), ToolOf(ToolId::kConnect).name, json::Value::EmptyObject());
  return json::Object{
      {"protocolVersion", version},
      {"capabilities", json::Object{{"tools", json::Value::EmptyObject()}}},
      {"serverInfo", json::Object{{"name", codes::kServerName}, {"version", codes::kServerVersion}}},
      {"instructions", codes::kInstructions}};
}

std::string CallTool(const ToolCall& call, const Message& message) {
  const std::string& id = *message.id;
  if (auto valid = validate(message.tool, message.arguments); !valid) {
    return Answer(id, Outcome::kError, ErrorBody(codes::kInvalidParamsCode, valid.error().text()));
  }
  const Context ctx = Context::Background().WithTimeout(kToolCallDeadline);
  auto result = call(ctx, message.tool, message.arguments);
  if (!result) return Answer(id, Outcome::kResult, TextContent(result.error().text(), true));
  auto text = json::MarshalStandard(*result);
  if (!text) return Answer(id, Outcome::kError, ErrorBody(codes::kInvalidParamsCode, text.error().text()));
  return Answer(id, Outcome::kResult, TextContent(std::move(*text), false));
}

}  // namespace

std::optional<std::string> HandleLine(std::string_view line, const ToolCall& call) {
  auto decoded = Decode(line);
  if (!decoded) {
    return Answer(kNullId, Outcome::kError, ErrorBody(codes::kParseErrorCode, codes::kInvalidRequest));
  }
  const Message& message = *decoded;
  if (!message.id) return std::nullopt;
  const std::string& id = *message.id;
  if (message.method == "ping") return Answer(id, Outcome::kResult, json::Value::EmptyObject());
  if (message.method == "initialize") {
    return Answer(id, Outcome::kResult, InitializeResult(call, message.protocol_version));
  }
  if (message.method == "tools/list") return Answer(id, Outcome::kResult, json::Object{{"tools", Tools()}});
  if (message.method == "tools/call") return CallTool(call, message);
  return Answer(id, Outcome::kError, ErrorBody(codes::kInvalidParamsCode, codes::kMethodNotFound));
}

void RunMCP(int in_fd, int out_fd, const ToolCall& call) {
  LineReader reader(in_fd, kMaxLineBuffer, kInitialLineBuffer);
  std::string line;
  while (reader.Next(line) == LineReader::Result::kLine) {
    std::optional<std::string> answer = HandleLine(line, call);
    if (!answer) continue;
    answer->push_back('\n');
    if (!WriteAll(out_fd, *answer)) return;
  }
}

}  // namespace qb::agent::mcp
