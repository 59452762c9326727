/*
 * Drives the core program as a child over two pipes for tests. Start spawns it with a vault
 * directory, Ask writes one JSON line and reads one line back, and Finish closes the input and
 * reaps the child. ReadLine keeps any bytes read past a line feed in buffered_, so the next Ask
 * starts from them. The destructor calls Finish, so a test that never calls it still reaps the
 * child, which is killed if it has not exited within kExitTimeout.
 */
#include "cmd/quenbrook-core/testing/core_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

#include "base/json/reader.h"
#include "base/json/writer.h"
#include "base/line_reader.h"
#include "base/testing/program_run.h"

namespace qb::testing {
namespace {

// One answer may take this long before Ask gives up and returns null; Finish waits kExitTimeout
// for the exit before it kills the child.
constexpr auto kAnswerTimeout = std::chrono::seconds(90);
constexpr auto kExitTimeout = std::chrono::seconds(20);

}  // namespace

std::unique_ptr<CoreProcess> CoreProcess::Start(const std::string& program, const std::string& vault_dir) {
  int in[2];
  int out[2];
  if (::pipe2(in, O_CLOEXEC) != 0) return nullptr;
  // If the second pipe fails, the first pipe's ends are closed so no descriptors leak.
  if (::pipe2(out, O_CLOEXEC) != 0) {
    ::close(in[0]);
    ::close(in[1]);
    return nullptr;
  }
  const pid_t pid = SpawnProgram(program, {"--vault-dir", vault_dir}, in[0], out[1], STDERR_FILENO);
  ::close(in[0]);
  ::close(out[1]);
  return std::unique_ptr<CoreProcess>(new CoreProcess(pid, in[1], out[0]));
}

CoreProcess::~CoreProcess() { (void)Finish(); }

json::Value CoreProcess::Ask(const json::Value& request) {
  // A request that cannot be marshalled is sent as an empty line, which the core answers with an
  // error rather than leaving Ask to wait.
  std::string line = json::Marshal(request).value_or("");
  line += '\n';
  if (in_fd_ < 0 || !WriteAll(in_fd_, line)) return json::Value();
  std::string answer;
  if (!ReadLine(answer)) return json::Value();
  return json::Parse(answer).value_or(json::Value());
}

bool CoreProcess::ReadLine(std::string& line) {
  // The deadline covers the whole line, not each read, so output that trickles in cannot stretch
  // the wait past kAnswerTimeout.
  const auto until = std::chrono::steady_clock::now() + kAnswerTimeout;
  while (true) {
    if (const size_t end = buffered_.find('\n'); end != std::string::npos) {
      line = buffered_.substr(0, end);
      buffered_.erase(0, end + 1);
      return true;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{out_fd_, POLLIN, 0};
    // A poll result of 0 is a timeout and a negative one is an error, and both end the read.
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
    char chunk[65536];
    const ssize_t n = ::read(out_fd_, chunk, sizeof chunk);
    // A read of 0 means the core closed its output.
    if (n <= 0) return false;
    buffered_.append(chunk, static_cast<size_t>(n));
  }
}

int CoreProcess::Finish() {
  if (pid_ <= 0) return -1;
  if (in_fd_ >= 0) ::close(in_fd_);
  in_fd_ = -1;
  int status = 0;
  const auto until = std::chrono::steady_clock::now() + kExitTimeout;
  pid_t done = 0;
  while ((done = ::waitpid(pid_, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < until) ::usleep(5000);
  if (done == 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, &status, 0);
    // A killed child counts as not having exited normally, so Finish returns -1 for it.
    status = -1;
  }
  pid_ = -1;
  ::close(out_fd_);
  out_fd_ = -1;
  return status >= 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace qb::testing
