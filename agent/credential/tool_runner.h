#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/secret.h"

namespace qb::agent::credential {

// What a finished tool left behind.
struct ToolRun {
  int exit_status = 0;
  WipedString output;  // standard output, wiped when dropped
};

// At most this much of a tool's standard output is kept.
inline constexpr size_t kMaxToolOutput = 65536;

// Runs the program at `path` as a child process with `args` as its argument
// list (no shell), writes `input` on its standard input and closes it, keeps
// its standard output and discards its standard error. The child gets the
// caller's environment, or exactly the "NAME=value" entries of `env` when
// given. A tool still running when `ctx` is done is killed. Fails when the tool cannot be started, is
// killed by a signal or overruns the context; otherwise returns its exit
// status, whatever it is.
// Thread contract: safe for concurrent use. SIGPIPE is blocked on the
// calling thread while writing, so a tool that exits without reading its
// input cannot end the process.
[[nodiscard]] Result<ToolRun> RunTool(const Context& ctx, const std::string& path,
                                      const std::vector<std::string>& args, std::string_view input,
                                      const std::optional<std::vector<std::string>>& env = std::nullopt);

}  // namespace qb::agent::credential
