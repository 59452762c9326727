// Arbitrary request lines, each answered by two clients: one without a
// library (every action meets the gate or fails early) and one over an
// unlocked, signed-in library whose cloud endpoint is a closed loopback
// port, so library, content and settings actions run for real and any
// download fails at once. Every line gets exactly one well-formed JSON
// response with "ok" and, when it failed, "error".
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "base/json/reader.h"
#include "bridge/client.h"
#include "bridge/request.h"
#include "bridge/testing/ready_vault.h"

namespace {

constexpr char kPassphrase[] = "fuzzing passphrase of the library";

std::string TempDirectory() {
  char pattern[] = "/tmp/qb-fuzz-client-XXXXXX";
  const char* dir = ::mkdtemp(pattern);
  if (dir == nullptr) std::abort();
  return dir;
}

// A loopback address where nothing listens: a port the system handed out
// and that was closed again.
std::string ClosedEndpoint() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    std::abort();
  }
  ::close(fd);
  return "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port));
}

qb::bridge::Client& LockedClient() {
  static auto* client = qb::bridge::Client::NewClient(TempDirectory()).release();
  return *client;
}

qb::bridge::Client& ReadyClient() {
  static auto* client = [] {
    const std::string dir = TempDirectory();
    if (!qb::bridge::testing::MakeReadyVault(dir + "/vault", kPassphrase, ClosedEndpoint())) std::abort();
    auto* made = qb::bridge::Client::NewClient(dir + "/vault", qb::bridge::testing::kQuietLoop).release();
    made->Invoke(qb::bridge::testing::RequestLine({{"action", "unlock"}, {"passphrase", kPassphrase}}));
    return made;
  }();
  return *client;
}

// Lines the signed-in client skips: those that lock it for good or spend
// a password derivation on every run, and those naming a path, which would
// import from or export to anywhere on the machine.
bool ForReadyClient(std::string_view line) {
  auto request = qb::bridge::Request::Decode(line);
  if (!request) return true;
  const std::string& action = request->action();
  if (action == "lock" || action == "unlock" || action == "exportRecovery") return false;
  return request->Text("path").empty();
}

void CheckResponse(const std::string& response) {
  auto parsed = qb::json::Parse(response);
  if (!parsed || !parsed->is_object()) std::abort();
  const qb::json::Value* ok = parsed->Find("ok");
  if (ok == nullptr || !ok->is_bool()) std::abort();
  if (!ok->as_bool() && parsed->Find("error") == nullptr) std::abort();
  if (response.find('\n') != std::string::npos) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view line(reinterpret_cast<const char*>(data), size);
  CheckResponse(LockedClient().Invoke(line));
  if (ForReadyClient(line)) CheckResponse(ReadyClient().Invoke(line));
  return 0;
}
