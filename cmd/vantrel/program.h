#pragma once

#include <string>
#include <vector>

#include "base/error.h"

namespace qb::vantrel {

// `vantrel` with the arguments after the program name: serves MCP on
// standard input and output for one agent client and returns the exit
// status (0 done or usage shown, 1 credential or home directory failure,
// 2 bad option).
int RunVantrel(const std::vector<std::string>& args);

// The user's home directory joined with "Library/Application
// Support/Vantrel Agent/agent.sock".
[[nodiscard]] Result<std::string> DefaultSocketPath();

}  // namespace qb::vantrel
