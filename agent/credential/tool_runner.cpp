/*
 * Runs an external tool as a child process over two pipes, one feeding its standard input and one
 * collecting its standard output, with standard error sent to /dev/null. RunTool spawns the child.
 * Exchange moves data through both pipes with poll until the output closes or the context ends,
 * and Reap then waits for the child or kills it.
 */
#include "agent/credential/tool_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <optional>

extern char** environ;

namespace qb::agent::credential {
namespace {

constexpr int kReapPollMillis = 5;

// Both ends close on exec; the child gets its end through dup2.
bool MakePipe(int fds[2]) {
  if (::pipe(fds) != 0) return false;
  // Close-on-exec keeps the parent's pipe ends out of the spawned child; the dup2 file actions
  // give the child descriptors 0 and 1, which do not carry the flag.
  for (int i = 0; i < 2; ++i) ::fcntl(fds[i], F_SETFD, FD_CLOEXEC);
  return true;
}

void CloseFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

int PollTimeout(const Context& ctx) {
  return static_cast<int>(std::min<int64_t>(ctx.RemainingMillis(), INT_MAX));
}

// Writes to a pipe whose reader may already be gone: SIGPIPE is blocked for
// this thread and a pending one is taken back, so EPIPE is an error value.
ssize_t WriteWithoutSigpipe(int fd, const char* data, size_t size) {
  sigset_t pipe_set;
  sigset_t old_set;
  sigemptyset(&pipe_set);
  sigaddset(&pipe_set, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_set, &old_set);
  const ssize_t n = ::write(fd, data, size);
  const int saved_errno = errno;
  if (n < 0 && saved_errno == EPIPE) {
    sigset_t pending;
    sigpending(&pending);
    // The failed write leaves SIGPIPE pending while it is blocked; sigwait takes it so that
    // restoring the old mask cannot deliver it, and checking sigpending first keeps sigwait from
    // blocking when none is pending.
    if (sigismember(&pending, SIGPIPE)) {
      int signal_number = 0;
      sigwait(&pipe_set, &signal_number);
    }
  }
  pthread_sigmask(SIG_SETMASK, &old_set, nullptr);
  errno = saved_errno;
  return n;
}

// Feeds `input` and collects the output until the tool closes its standard
// output; false when the context ended first.
bool Exchange(const Context& ctx, int& in_fd, int& out_fd, std::string_view input, std::string& output) {
  size_t written = 0;
  // With no input the child's stdin closes at once, so it reads end-of-file and only the output
  // pipe is polled.
  if (input.empty()) CloseFd(in_fd);
  char buffer[4096];
  while (out_fd >= 0) {
    if (ctx.Done()) return false;
    pollfd fds[2] = {{out_fd, POLLIN, 0}, {in_fd, POLLOUT, 0}};
    const nfds_t count = in_fd >= 0 ? 2 : 1;
    const int ready = ::poll(fds, count, PollTimeout(ctx));
    if (ready < 0 && errno != EINTR) return false;
    if (ready <= 0) continue;
    if (count == 2 && fds[1].revents != 0) {
      const ssize_t n = WriteWithoutSigpipe(in_fd, input.data() + written, input.size() - written);
      if (n > 0) written += static_cast<size_t>(n);
      // A hard write error such as EPIPE abandons the rest of the input and closes stdin, while
      // output is still collected.
      if (n < 0 && errno != EINTR && errno != EAGAIN) written = input.size();
      if (written == input.size()) CloseFd(in_fd);
    }
    if (fds[0].revents != 0) {
      const ssize_t n = ::read(out_fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        CloseFd(out_fd);
        break;
      }
      // Output beyond kMaxToolOutput is still read but dropped, so the child never blocks on a
      // full pipe; with 65000 bytes kept and 4096 read, room is 536 and only 536 are appended.
      const size_t room = kMaxToolOutput - std::min(kMaxToolOutput, output.size());
      output.append(buffer, std::min(room, static_cast<size_t>(n)));
    }
  }
  // Clears the stack buffer, which may have held a secret.
  sodium_memzero(buffer, sizeof buffer);
  return true;
}

// Waits for the child until the context ends, then kills it. The wait
// status, or nothing when the child had to be killed.
std::optional<int> Reap(const Context& ctx, pid_t pid) {
  while (true) {
    int status = 0;
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) return status;
    if (done < 0 && errno != EINTR) return std::nullopt;
    if (ctx.Done()) break;
    ::poll(nullptr, 0, kReapPollMillis);
  }
  ::kill(pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return std::nullopt;
}

}  // namespace

Result<ToolRun> RunTool(const Context& ctx, const std::string& path,
                        const std::vector<std::string>& args, std::string_view input,
                        const std::optional<std::vector<std::string>>& env) {
  int in_pipe[2];
  int out_pipe[2];
  if (!MakePipe(in_pipe)) return Fail(SystemError(errno));
  if (!MakePipe(out_pipe)) {
    const int saved = errno;
    ::close(in_pipe[0]);
    ::close(in_pipe[1]);
    return Fail(SystemError(saved));
  }
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(path.c_str()));
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  if (env) {
    for (const std::string& entry : *env) envp.push_back(const_cast<char*>(entry.c_str()));
    envp.push_back(nullptr);
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in_pipe[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int spawned = ::posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), env ? envp.data() : environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(in_pipe[0]);
  ::close(out_pipe[1]);
  // The parent has closed the child's ends just above, so once the child exits, reading the output
  // pipe returns end-of-file.
  int in_fd = in_pipe[1];
  int out_fd = out_pipe[0];
  if (spawned != 0) {
    CloseFd(in_fd);
    CloseFd(out_fd);
    return Fail(SystemError(spawned, path));
  }
  ::fcntl(in_fd, F_SETFL, ::fcntl(in_fd, F_GETFL) | O_NONBLOCK);

  // Stdin was made non-blocking just above, so a write returns short when the pipe is full and
  // poll goes on reading output meanwhile.
  ToolRun run;
  const bool exchanged = Exchange(ctx, in_fd, out_fd, input, run.output.get());
  CloseFd(in_fd);
  CloseFd(out_fd);
  const std::optional<int> status = Reap(ctx, pid);
  // Reap runs even after a failed exchange; with the context already done, it kills a
  // still-running child at once.
  if (!exchanged || !status) return Fail("tool did not finish in time");
  if (!WIFEXITED(*status)) return Fail("tool ended by a signal");
  run.exit_status = WEXITSTATUS(*status);
  return run;
}

}  // namespace qb::agent::credential
