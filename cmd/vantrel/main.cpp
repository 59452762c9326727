// vantrel: the MCP server an AI agent client starts for itself. It keeps the
// client's credential in the Keychain on macOS, in the Secret Service on
// Linux, and forwards every tool call to the running core over its agent
// socket.
#include <signal.h>

#include "cmd/vantrel/program.h"

int main(int argc, char** argv) {
  // A client that closes its end makes writes fail instead of killing us.
  ::signal(SIGPIPE, SIG_IGN);
  return qb::vantrel::RunVantrel(std::vector<std::string>(argv + 1, argv + argc));
}
