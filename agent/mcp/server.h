#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "base/json/value.h"

namespace qb::agent::mcp {

// Runs one tool in the core: (context, tool, arguments) to the tool's result
// or its error text. `args` is an object, or null when the call has none.
using ToolCall = std::function<Result<json::Value>(const Context& ctx, std::string_view tool,
                                                  const json::Value& args)>;

inline constexpr size_t kInitialLineBuffer = 4096;
// Bounds one message together with its line feed.
inline constexpr size_t kMaxLineBuffer = 1048576;
inline constexpr std::chrono::seconds kToolCallDeadline{60};

// The protocol version answered when the client asks for one we do not speak.
inline constexpr std::string_view kLatestProtocolVersion = "2025-11-25";

// Serves MCP (JSON-RPC 2.0, one message a line) from `in_fd` to `out_fd`
// until the input ends, a line does not fit kMaxLineBuffer, or a write
// fails. Every tool call goes through `call`.
// Thread contract: one loop per pair of descriptors; messages are handled
// strictly in order, each answer written before the next line is read.
void RunMCP(int in_fd, int out_fd, const ToolCall& call);

// The answer to one message line (without its line feed), or nothing when
// the message is a notification.
[[nodiscard]] std::optional<std::string> HandleLine(std::string_view line, const ToolCall& call);

}  // namespace qb::agent::mcp
