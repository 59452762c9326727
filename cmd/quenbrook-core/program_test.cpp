// Runs the real program: exit statuses, the session lock across processes
// and the orderly shutdown at the end of input.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <vector>

#include "agent/socket/testing/socket_client.h"
#include "base/files.h"
#include "base/testing/program_run.h"
#include "core/vault/testing/vault_fixture.h"

namespace qb {
namespace {

using core::testing::TempDir;

using testing::ProgramRun;

// Starts the core program with the given descriptors as its standard streams and returns its pid
// without waiting; the caller closes its own copies and reaps the child.
pid_t Spawn(const std::vector<std::string>& args, int in_fd, int out_fd, int err_fd) {
  return testing::SpawnProgram(QB_CORE_PROGRAM, args, in_fd, out_fd, err_fd);
}

// Runs the core program to its end with `input` on standard input and collects its exit status,
// output and error through files in `io`.
ProgramRun RunProgram(const TempDir& io, const std::vector<std::string>& args, const std::string& input) {
  return testing::RunProgram(QB_CORE_PROGRAM, io, args, input);
}

TEST(ProgramTest, CommandLineErrorsExitWithStatusTwo) {
  TempDir io;
  ProgramRun missing = RunProgram(io, {}, "");
  EXPECT_EQ(missing.exit_status, 2);
  EXPECT_EQ(missing.err, "--vault-dir is required\n");
  // An unknown flag makes the option parser print its usage, which lists "-vault-dir string", and
  // the status is 2 as for the missing directory.
  ProgramRun unknown = RunProgram(io, {"--bogus"}, "");
  EXPECT_EQ(unknown.exit_status, 2);
  EXPECT_NE(unknown.err.find("-vault-dir string"), std::string::npos);
}

TEST(ProgramTest, AnswersEachLineInOrderAndExitsCleanly) {
  TempDir io;
  const std::string vault = io.Join("vault");
  // The input mixes a CRLF-ended line, an empty line and a last line without a line feed. The
  // empty line gets an error with no id, and the last line is still answered because end of input
  // follows it.
  ProgramRun run = RunProgram(io, {"-vault-dir=" + vault, "--agent-socket", io.Join("agent.sock")},
                       "{\"action\":\"status\",\"id\":1}\r\n\n{\"action\":\"lock\",\"id\":2}");
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_EQ(run.err, "");
  // The status and the lock requests both answer with the same locked, empty vault state; only the
  // id differs.
  const std::string status_line =
      R"({"data":{"config":{},"exists":false,"groups":[],"pending":0,"pendingPairing":null,"status":"资料库已锁定","unlocked":false},)";
  EXPECT_EQ(run.out, status_line + "\"id\":1,\"ok\":true}\n" + R"({"error":"请求格式不正确","ok":false})" + "\n" +
                         status_line + "\"id\":2,\"ok\":true}\n");
}

// An answer longer than the output buffer is written apart from its line
// feed; the lines around it stay whole and in order.
TEST(ProgramTest, AnAnswerLongerThanTheOutputBufferKeepsItsLine) {
  TempDir io;
  // The middle id is a 20000-character JSON string, so its response exceeds kOutputBuffer (4096)
  // and takes the two-write path, while ids 1 and 3 fit in one buffered write.
  const std::vector<std::string> ids{"1", "\"" + std::string(20000, 'x') + "\"", "3"};
  std::string input, expected;
  for (const std::string& id : ids) {
    input += R"({"action":"nope","id":)" + id + "}\n";
    // An unknown action on a vault that was never opened is answered with an error that echoes the
    // id; the whole output is compared, so a misplaced line feed would show.
    expected += R"({"error":"请先登录并完成云端同步","id":)" + id + R"(,"ok":false})" + "\n";
  }
  ProgramRun run = RunProgram(io, {"--vault-dir", io.Join("vault")}, input);
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_EQ(run.out, expected);
}

TEST(ProgramTest, ALineBeyondTheLimitEndsTheProcessWithStatusOne) {
  TempDir io;
  ProgramRun run = RunProgram(io, {"--vault-dir", io.Join("vault")},
                       "{\"action\":\"status\"}\n" + std::string(37748736, ' ') + "\n");
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_EQ(run.err, "client request stream failed\n");
  // Exactly one line feed, at the end, proves that one full response was written before the exit.
  EXPECT_EQ(run.out.find('\n'), run.out.size() - 1) << "the first line is answered before the failure";
}

TEST(ProgramTest, SecondProcessIsRefusedUntilTheFirstExits) {
  TempDir io;
  const std::string vault = io.Join("vault");
  int stdin_pipe[2];
  int stdout_pipe[2];
  ASSERT_EQ(::pipe2(stdin_pipe, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(stdout_pipe, O_CLOEXEC), 0);
  // The first process's standard error is discarded, so nothing waits on a reader for it.
  const int devnull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  const pid_t first = Spawn({"--vault-dir", vault}, stdin_pipe[0], stdout_pipe[1], devnull);
  ::close(stdin_pipe[0]);
  ::close(stdout_pipe[1]);
  // The first process holds the lock once it has answered a request; the
  // second starts only then, so it can never win the lock instead.
  const std::string probe = "{\"action\":\"status\"}\n";
  ASSERT_EQ(::write(stdin_pipe[1], probe.data(), probe.size()), static_cast<ssize_t>(probe.size()));
  std::string answer;
  char c = 0;
  while (answer.find('\n') == std::string::npos && ::read(stdout_pipe[0], &c, 1) == 1) answer.push_back(c);
  ASSERT_NE(answer.find("\"ok\":true"), std::string::npos) << answer;

  // The second process uses the same vault while the first holds it; the probe carries no id, so
  // the refusal's id is null.
  ProgramRun second = RunProgram(io, {"--vault-dir", vault}, "{\"action\":\"status\"}\n");
  EXPECT_EQ(second.out, "{\"error\":\"此资料库正在由另一个客户端使用，请先退出旧进程\",\"id\":null,\"ok\":false}\n");
  ::close(stdin_pipe[1]);
  int status = 0;
  ::waitpid(first, &status, 0);
  ::close(stdout_pipe[0]);
  ::close(devnull);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // Once the first has exited with 0, a third process on the same vault is served.
  ProgramRun third = RunProgram(io, {"--vault-dir", vault}, "{\"action\":\"status\"}\n");
  EXPECT_NE(third.out.find("\"ok\":true"), std::string::npos);
}

TEST(ProgramTest, AnUnusableAgentSocketEndsTheProcessWithStatusOne) {
  TempDir io;
  const std::string long_path = "/" + std::string(100, 's');
  // A 101-byte absolute path and a relative path are both refused before any input is read, with
  // status 1.
  for (const std::string& path : {long_path, std::string("relative.sock")}) {
    ProgramRun run = RunProgram(io, {"--vault-dir", io.Join("vault"), "--agent-socket", path}, "");
    EXPECT_EQ(run.exit_status, 1) << path;
    EXPECT_EQ(run.err, "Local Agent service unavailable\n") << path;
  }
}

// A core serving the socket until its standard input closes or it is killed.
struct RunningCore {
  // Pid of the spawned core.
  pid_t pid = -1;
  // Write end of the core's standard input; closing it ends the core's input and starts its
  // orderly shutdown.
  int input = -1;
};

// Spawns a core on the socket with its output and error discarded; it serves until the caller
// closes `input` or kills it.
RunningCore StartCore(const std::string& vault, const std::string& socket_path) {
  int stdin_pipe[2];
  EXPECT_EQ(::pipe2(stdin_pipe, O_CLOEXEC), 0);
  const int devnull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  const pid_t pid = Spawn({"--vault-dir", vault, "--agent-socket", socket_path}, stdin_pipe[0], devnull, devnull);
  ::close(stdin_pipe[0]);
  ::close(devnull);
  return {pid, stdin_pipe[1]};
}

// Polls until the socket answers a call (at most about two seconds).
agent::socket::testing::HttpAnswer CallWhenUp(const std::string& socket_path) {
  agent::socket::testing::HttpAnswer answer;
  // Status 0 means no answer yet; 100 attempts 20 ms apart give the bound of about two seconds.
  for (int attempt = 0; attempt < 100 && answer.status == 0; ++attempt) {
    // Any HTTP answer shows that the socket is served; the caller checks which status came back.
    answer = agent::socket::testing::SendCall(socket_path, std::string(64, 'c'), "n", "search_clips", nullptr);
    if (answer.status == 0) ::usleep(20000);
  }
  return answer;
}

TEST(ProgramTest, ASecondCoreOnTheSocketIsRefusedUntilTheFirstIsKilled) {
  TempDir io;
  const std::string socket_path = io.Join("agent/run.sock");
  RunningCore first = StartCore(io.Join("vault1"), socket_path);
  auto answer = CallWhenUp(socket_path);
  // The vault is locked, so the call is answered with 403 and library_unavailable, which proves
  // the core serves the socket.
  EXPECT_EQ(answer.status, 403);
  EXPECT_EQ(answer.body, "{\"error\":\"library_unavailable\"}\n");
  auto st = LinkStat(socket_path);
  ASSERT_TRUE(st.has_value());
  // The socket is private to its owner (0600), and its directory is created with 0700.
  EXPECT_EQ(st->st_mode & 07777, 0600u);
  EXPECT_EQ(LinkStat(io.Join("agent"))->st_mode & 07777, 0700u);

  // A second core on another vault but the same socket path finds the socket in use and exits with
  // 1.
  ProgramRun refused = RunProgram(io, {"--vault-dir", io.Join("vault2"), "--agent-socket", socket_path}, "");
  EXPECT_EQ(refused.exit_status, 1);
  EXPECT_EQ(refused.err, "Local Agent service unavailable\n");

  // Killed, the first leaves its socket behind; the next core replaces it
  // and removes it when it ends in order.
  ::kill(first.pid, SIGKILL);
  ::waitpid(first.pid, nullptr, 0);
  ::close(first.input);
  // SIGKILL runs no shutdown, so the socket file is still there.
  EXPECT_TRUE(EntryExists(socket_path));
  // A new core starts over the stale socket and serves it.
  RunningCore second = StartCore(io.Join("vault2"), socket_path);
  EXPECT_EQ(CallWhenUp(socket_path).status, 403);
  ::close(second.input);
  int status = 0;
  ::waitpid(second.pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_FALSE(EntryExists(socket_path));
}

}  // namespace
}  // namespace qb
