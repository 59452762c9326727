// quenbrook-core: the headless engine process. The host writes one JSON
// request per line on standard input and reads one JSON response line per
// request on standard output.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "agent/socket/server.h"
#include "base/line_reader.h"
#include "base/options.h"
#include "base/sha256.h"
#include "bridge/client.h"

namespace {

constexpr size_t kOutputBuffer = 4096;

// Writes the response and its line feed as a buffered writer of
// kOutputBuffer bytes would: a short response and its line feed in one
// write, a longer one straight from its own bytes (a listing can be tens of
// megabytes; copying it would fault in as many fresh pages) and the line
// feed after it. False when standard output is gone.
bool WriteResponse(const std::string& response) {
  if (response.size() < kOutputBuffer) {
    char buffer[kOutputBuffer];
    response.copy(buffer, response.size());
    buffer[response.size()] = '\n';
    return qb::WriteAll(STDOUT_FILENO, std::string_view(buffer, response.size() + 1));
  }
  return qb::WriteAll(STDOUT_FILENO, response) && qb::WriteAll(STDOUT_FILENO, "\n");
}

}  // namespace

int main(int argc, char** argv) {
  // A host that closes its end makes writes fail instead of killing us.
  ::signal(SIGPIPE, SIG_IGN);
  qb::Options options("quenbrook-core");
  options.AddString("vault-dir", "private encrypted vault directory");
  options.AddString("agent-socket", "optional private local Agent socket");
  if (!options.Parse(std::vector<std::string>(argv + 1, argv + argc))) return 2;
  if (options.String("vault-dir").empty()) {
    std::fputs("--vault-dir is required\n", stderr);
    return 2;
  }

  // OpenSSL loads its configuration and digests the first time one is
  // asked for (a few milliseconds); asked here, that is before the first
  // request rather than inside the first listing.
  (void)qb::Sha256Hex("");
  auto client = qb::bridge::Client::NewClient(options.String("vault-dir"));
  std::unique_ptr<qb::agent::socket::LocalServer> agent_server;
  if (const std::string path = options.String("agent-socket"); !path.empty()) {
    auto server = qb::agent::socket::LocalServer::Listen(path, *client);
    if (!server) {
      std::fputs("Local Agent service unavailable\n", stderr);
      return 1;
    }
    agent_server = std::move(*server);
  }
  qb::LineReader reader(STDIN_FILENO, qb::bridge::kMaxRequestSize);
  std::string line;
  while (true) {
    const auto result = reader.Next(line);
    if (result == qb::LineReader::Result::kEnd) break;
    if (result == qb::LineReader::Result::kError) {
      std::fputs("client request stream failed\n", stderr);
      std::_Exit(1);
    }
    if (!WriteResponse(client->Invoke(line))) break;
  }
  // No agent call may start once the client is closing.
  if (agent_server) (void)agent_server->Close();
  client->Close();
  return 0;
}
