/*
 * Implements the vantrel command. RunVantrel requires the "mcp" subcommand, parses the options,
 * then fetches the client's credential or resets it. Otherwise it serves MCP on standard input and
 * output, forwarding each tool call with that credential to the core's agent socket.
 * DefaultSocketPath picks the socket when --socket is absent and uses HomeDirectory as its
 * fallback.
 */
#include "cmd/vantrel/program.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "agent/credential/credential.h"
#include "agent/forward/socket_client.h"
#include "agent/mcp/server.h"
#include "base/files.h"
#include "base/options.h"
#include "cmd/vantrel/messages.h"

namespace qb::vantrel {
namespace {

constexpr char kDefaultClient[] = "codex";

Result<std::string> HomeDirectory() {
  // A non-empty HOME wins; otherwise the password entry for the real user id gives the home
  // directory.
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] != '\0') return std::string(home);
  const long suggested = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf returns -1 when it suggests no size, and then a 16384-byte buffer is used.
  std::string buffer(suggested > 0 ? static_cast<size_t>(suggested) : 16384, '\0');
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr ||
      found->pw_dir == nullptr || found->pw_dir[0] == '\0') {
    return Fail("home directory unknown");
  }
  return std::string(found->pw_dir);
}

}  // namespace

Result<std::string> DefaultSocketPath([[maybe_unused]] std::string_view run_user) {
#if !defined(__APPLE__)
  // Outside macOS the runtime directory comes first, and the home path is used only when none is
  // found.
  if (auto runtime = agent::credential::RuntimeDirectory(run_user)) {
    return JoinPath(JoinPath(*runtime, "vantrel-agent"), "agent.sock");
  }
#endif
  ASSIGN_OR_RETURN(const std::string home, HomeDirectory());
  return JoinPath(JoinPath(JoinPath(JoinPath(home, "Library"), "Application Support"), "Vantrel Agent"),
                  "agent.sock");
}

int RunVantrel(const std::vector<std::string>& args) {
  if (args.empty() || args[0] != "mcp") {
    std::fputs(messages::kUsage, stderr);
    // A missing or different subcommand shows the usage line and still exits with 0.
    return 0;
  }
  Options options("vantrel mcp");
  options.AddString("client", messages::kClientHelp, kDefaultClient);
  options.AddString("socket", messages::kSocketHelp);
  options.AddBool("reset", messages::kResetHelp);
  if (!options.Parse(std::vector<std::string>(args.begin() + 1, args.end()))) return 2;

  const std::string& name = options.String("client");
  // With reset set, this call removes the client's stored credential; a failure either way exits
  // with 1 and the error text.
  auto credential = agent::credential::Credential(name, options.Bool("reset"));
  if (!credential) {
    std::fputs((credential.error().text() + "\n").c_str(), stderr);
    return 1;
  }
  if (options.Bool("reset")) return 0;

  std::string socket = options.String("socket");
  if (socket.empty()) {
    auto path = DefaultSocketPath();
    // When no home directory is known, the exit status is 1 and nothing is printed.
    if (!path) return 1;
    socket = std::move(*path);
  }
  const agent::forward::SocketClient client(socket);
  // The lambda holds the secret by reference, and it stays alive until RunMCP returns.
  const WipedString& secret = *credential;
  agent::mcp::RunMCP(STDIN_FILENO, STDOUT_FILENO,
                     [&](const Context& ctx, std::string_view tool, const json::Value& call_args) {
                       return agent::forward::RemoteCall(ctx, client, secret.get(), name, tool, call_args);
                     });
  return 0;
}

}  // namespace qb::vantrel
