/*
 * Runs the service program as a child process for tests. Spawn forks, can lower the child's
 * open-file limit, points its stdout and stderr at the given descriptors and execs the program,
 * exiting 127 if exec fails. Start reads the listening lines from a pipe, takes the URLs from
 * them, and kills the child when they do not arrive.
 */
#include "cloud/testing/cloud_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "base/files.h"
#include "cloud/testing/test_store.h"

namespace qb::cloud::testing {
namespace {

pid_t Spawn(const std::vector<std::string>& args, int out_fd, int err_fd, uint64_t descriptor_limit = 0) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (descriptor_limit > 0) {
      const rlimit limit{descriptor_limit, descriptor_limit};
      ::setrlimit(RLIMIT_NOFILE, &limit);
    }
    ::dup2(out_fd, 1);
    ::dup2(err_fd, 2);
    // Benchmarks may set another build of the program (an earlier one, to
    // compare with).
    const char* chosen = std::getenv("QB_CLOUD_PROGRAM");
    // An empty QB_CLOUD_PROGRAM counts as unset, so the path built into the test is used.
    std::string program = chosen != nullptr && *chosen != '\0' ? chosen : QB_CLOUD_PROGRAM;
    // execv takes non-const char pointers, so the arguments are copied into mutable strings whose
    // buffers argv points at.
    std::vector<std::string> copy = args;
    std::vector<char*> argv{program.data()};
    for (std::string& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
  }
  return pid;
}

}  // namespace

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  // mkdtemp fills in the XXXXXX in place, so pattern becomes the created directory's path; a
  // failure aborts the test binary.
  std::string pattern = std::string(base ? base : "/tmp") + "/qb-cloud-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) std::abort();
  path_ = pattern;
}

TempDir::~TempDir() { RemoveTree(path_); }

std::unique_ptr<CloudProcess> CloudProcess::Start(const std::string& data_dir, const std::vector<std::string>& extra,
                                                  uint64_t descriptor_limit) {
  int out[2];
  if (::pipe(out) != 0) return nullptr;
  const int devnull = ::open("/dev/null", O_WRONLY);
  std::vector<std::string> args{"--listen", "127.0.0.1:0", "--data-dir", data_dir, "--dev"};
  const std::vector<std::string> store = StoreArguments(data_dir);
  args.insert(args.end(), store.begin(), store.end());
  args.insert(args.end(), extra.begin(), extra.end());
  const pid_t pid = Spawn(args, out[1], devnull, descriptor_limit);
  ::close(out[1]);
  ::close(devnull);
  // One line, or two when the operators' listener was asked for.
  const bool admin = std::find(extra.begin(), extra.end(), "--admin-listen") != extra.end();
  std::string text;
  char c = 0;
  pollfd p{out[0], POLLIN, 0};
  // One byte per read, so nothing past the expected lines is consumed; the loop also ends on a
  // 60-second poll timeout, end of file or a read error.
  auto lines = [&] { return std::count(text.begin(), text.end(), '\n'); };
  while (lines() < (admin ? 2 : 1) && ::poll(&p, 1, 60000) == 1 && ::read(out[0], &c, 1) == 1) text += c;
  ::close(out[0]);
  const std::string prefix = "listening on ";
  const std::string admin_prefix = "admin listening on ";
  const size_t first_end = text.find('\n');
  const std::string first = text.substr(0, first_end);
  const std::string second = first_end == std::string::npos ? "" : text.substr(first_end + 1);
  // A timeout can leave a partial line, so the admin line must also end in a newline.
  if (!first.starts_with(prefix) || first_end == std::string::npos ||
      (admin && (!second.starts_with(admin_prefix) || second.back() != '\n'))) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    ADD_FAILURE() << "service did not start: " << text;
    return nullptr;
  }
  std::unique_ptr<CloudProcess> process(new CloudProcess(pid, first.substr(prefix.size())));
  // Strips the prefix and the trailing newline, leaving only the address.
  if (admin) process->admin_url_ = second.substr(admin_prefix.size(), second.size() - admin_prefix.size() - 1);
  return process;
}

CloudProcess::~CloudProcess() {
  if (pid_ > 0) Terminate();
}

int CloudProcess::Wait() {
  int status = 0;
  ::waitpid(pid_, &status, 0);
  // Zeroing pid_ keeps the destructor from signalling a child that was already reaped.
  pid_ = 0;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int CloudProcess::Terminate() {
  ::kill(pid_, SIGTERM);
  return Wait();
}

void CloudProcess::Kill() {
  ::kill(pid_, SIGKILL);
  Wait();
}

int RunCloudProgram(const std::vector<std::string>& args, std::string* err) {
  TempDir io;
  const int devnull = ::open("/dev/null", O_WRONLY);
  // Stderr goes to a file rather than a pipe, so a child that writes a lot cannot block before
  // waitpid returns.
  const int err_fd = ::open(io.Join("err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  const pid_t pid = Spawn(args, devnull, err_fd);
  ::close(devnull);
  ::close(err_fd);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (err != nullptr) {
    auto text = ReadRegular(io.Join("err"), 1 << 20);
    *err = text ? *text : std::string();
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace qb::cloud::testing
