#pragma once

#include <string>
#include <vector>

#include "agent/credential/session_places.h"
#include "base/error.h"

namespace qb::vantrel {

// `vantrel` with the arguments after the program name: serves MCP on
// standard input and output for one agent client and returns the exit
// status (0 done or usage shown, 1 credential or home directory failure,
// 2 bad option).
int RunVantrel(const std::vector<std::string>& args);

// Where the core's agent socket is looked for without "--socket". On
// Linux: the user's runtime directory (RuntimeDirectory, so also under the
// small environment an agent client gives) joined with
// "vantrel-agent/agent.sock". On macOS, and on Linux without a runtime
// directory: the user's home directory joined with "Library/Application
// Support/Vantrel Agent/agent.sock".
[[nodiscard]] Result<std::string> DefaultSocketPath(
    std::string_view run_user = agent::credential::kRunUserDirectory);

}  // namespace qb::vantrel
