// quenbrook-core: the headless engine process. The host writes one JSON
// request per line on standard input and reads one JSON response line per
// request on standard output.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "base/line_reader.h"
#include "base/options.h"
#include "bridge/client.h"

namespace {

constexpr size_t kOutputBuffer = 4096;

// Writes the whole text through a buffer of kOutputBuffer bytes; false when
// standard output is gone.
bool WriteResponse(const std::string& response) {
  std::string text = response;
  text += '\n';
  return qb::WriteAll(STDOUT_FILENO, text, kOutputBuffer);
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

  auto client = qb::bridge::Client::NewClient(options.String("vault-dir"));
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
  client->Close();
  return 0;
}
