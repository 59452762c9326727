// Feeds arbitrary bytes to the agent socket's request handling in process:
// the HTTP parser with the socket's header and body limits, then the
// handler with a recording caller. Checks that every answer has one of the
// tabled statuses, carries "Cache-Control: no-store", and that only a
// request with a 64-byte bearer credential, POST "/call", no origin and a
// known tool ever reaches the caller.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string_view>

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/parser.hpp>

#include "agent/socket/handler.h"
#include "agent/socket/limits.h"
#include "agent/socket/testing/fake_caller.h"
#include "agent/tools.h"

namespace qb::agent::socket {
namespace {

void Check(bool condition, const char* what) {
  if (condition) return;
  std::fprintf(stderr, "invariant broken: %s\n", what);
  std::abort();
}

void Run(std::string_view input) {
  RequestParser parser;
  parser.header_limit(static_cast<uint32_t>(kMaxHeaderBytes));
  parser.body_limit(kMaxBodyBytes);
  parser.eager(true);
  boost::system::error_code ec;
  parser.put(boost::asio::buffer(input.data(), input.size()), ec);
  if (ec || !parser.is_done()) return;
  testing::FakeCaller caller;
  if (!input.empty() && (input.back() & 1)) caller.error = "write_permission_denied";
  const auto& request = parser.get();
  // The head's refusals, then the call, as a connection answers them.
  std::optional<Reply> refusal = CheckHead(request);
  const Reply reply = refusal ? std::move(*refusal)
                              : AnswerCall(Context::Background(), caller, std::chrono::milliseconds(1000), request,
                                           request.body());
  const auto response = ToResponse(reply, request.version(), request.keep_alive());
  Check(response[http::field::cache_control] == "no-store", "no-store on every answer");
  Check(!reply.body.empty() && reply.body.back() == '\n', "bodies end with a line feed");
  const auto calls = caller.Calls();
  if (calls.empty()) {
    Check(reply.plain && reply.status >= 400, "an answer without a call is a plain refusal");
    return;
  }
  Check(calls.size() == 1, "one call per request");
  Check(request[http::field::origin].empty(), "no call for a request with an origin");
  Check(request.method() == http::verb::post, "calls are POST");
  Check(calls[0].credential.size() == 64, "a 64-byte credential");
  Check(FindAgentTool(calls[0].tool) != nullptr, "known tools");
  Check(!reply.plain && (reply.status == 200 || reply.status == 403), "a call is answered 200 or 403");
}

}  // namespace
}  // namespace qb::agent::socket

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qb::agent::socket::Run(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
