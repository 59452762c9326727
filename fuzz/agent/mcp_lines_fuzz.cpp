// Feeds arbitrary lines to the MCP loop with a forwarding function that
// alternates results and errors, and checks that every answer is one line
// holding one JSON-RPC 2.0 object with a result or an error.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "agent/mcp/server.h"
#include "base/json/reader.h"

namespace {

// Aborting makes the fuzzer record the input as a crash, together with the broken rule.
void Check(bool condition, const char* what) {
  if (condition) return;
  std::fprintf(stderr, "invariant broken: %s\n", what);
  std::abort();
}

// Rewinds first because RunMCP leaves the file position at the end of what it wrote.
std::string ReadBack(FILE* file) {
  std::rewind(file);
  std::string text;
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, n);
  return text;
}

}  // namespace

// The input goes through a temporary file so RunMCP can read it by descriptor; the rewind makes it
// start at the first byte.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FILE* in = std::tmpfile();
  FILE* out = std::tmpfile();
  std::fwrite(data, 1, size, in);
  std::fflush(in);
  std::rewind(in);
  int calls = 0;
  qb::agent::mcp::RunMCP(fileno(in), fileno(out),
                         [&](const qb::Context&, std::string_view tool, const qb::json::Value& args)
                             -> qb::Result<qb::json::Value> {
                           // Odd-numbered calls succeed and echo the tool and its arguments, while
                           // even-numbered calls fail, so both answer kinds are exercised.
                           if (++calls % 2 == 0) return qb::Fail("authorization_required");
                           return qb::json::Object{{"tool", tool}, {"args", args}};
                         });
  const std::string output = ReadBack(out);
  std::fclose(in);
  std::fclose(out);
  // Because any non-empty output ends in a line feed, the find below always finds one.
  Check(output.empty() || output.back() == '\n', "answers end with a line feed");
  size_t start = 0;
  while (start < output.size()) {
    const size_t end = output.find('\n', start);
    auto answer = qb::json::Parse(std::string_view(output).substr(start, end - start));
    Check(answer.has_value() && answer->is_object(), "an answer is one JSON object");
    const qb::json::Value* version = answer->Find("jsonrpc");
    Check(version != nullptr && *version == qb::json::Value("2.0"), "answers speak JSON-RPC 2.0");
    // Inequality of the two presence tests holds only when exactly one of result and error is
    // present.
    Check((answer->Find("result") != nullptr) != (answer->Find("error") != nullptr), "a result or an error");
    Check(answer->Find("id") != nullptr, "answers carry an id");
    start = end + 1;
  }
  return 0;
}
