// Runs the real program: exit statuses, the session lock across processes
// and the orderly shutdown at the end of input.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <vector>

#include "base/testing/program_run.h"
#include "core/vault/testing/vault_fixture.h"

namespace qb {
namespace {

using core::testing::TempDir;

using testing::ProgramRun;

pid_t Spawn(const std::vector<std::string>& args, int in_fd, int out_fd, int err_fd) {
  return testing::SpawnProgram(QB_CORE_PROGRAM, args, in_fd, out_fd, err_fd);
}

ProgramRun RunProgram(const TempDir& io, const std::vector<std::string>& args, const std::string& input) {
  return testing::RunProgram(QB_CORE_PROGRAM, io, args, input);
}

TEST(ProgramTest, CommandLineErrorsExitWithStatusTwo) {
  TempDir io;
  ProgramRun missing = RunProgram(io, {}, "");
  EXPECT_EQ(missing.exit_status, 2);
  EXPECT_EQ(missing.err, "--vault-dir is required\n");
  ProgramRun unknown = RunProgram(io, {"--bogus"}, "");
  EXPECT_EQ(unknown.exit_status, 2);
  EXPECT_NE(unknown.err.find("-vault-dir string"), std::string::npos);
}

TEST(ProgramTest, AnswersEachLineInOrderAndExitsCleanly) {
  TempDir io;
  const std::string vault = io.Join("vault");
  ProgramRun run = RunProgram(io, {"-vault-dir=" + vault, "--agent-socket", io.Join("agent.sock")},
                       "{\"action\":\"status\",\"id\":1}\r\n\n{\"action\":\"lock\",\"id\":2}");
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_EQ(run.err, "");
  const std::string status_line =
      R"({"data":{"config":{},"exists":false,"groups":[],"pending":0,"pendingPairing":null,"status":"资料库已锁定","unlocked":false},)";
  EXPECT_EQ(run.out, status_line + "\"id\":1,\"ok\":true}\n" + R"({"error":"请求格式不正确","ok":false})" + "\n" +
                         status_line + "\"id\":2,\"ok\":true}\n");
}

TEST(ProgramTest, ALineBeyondTheLimitEndsTheProcessWithStatusOne) {
  TempDir io;
  ProgramRun run = RunProgram(io, {"--vault-dir", io.Join("vault")},
                       "{\"action\":\"status\"}\n" + std::string(37748736, ' ') + "\n");
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_EQ(run.err, "client request stream failed\n");
  EXPECT_EQ(run.out.find('\n'), run.out.size() - 1) << "the first line is answered before the failure";
}

TEST(ProgramTest, SecondProcessIsRefusedUntilTheFirstExits) {
  TempDir io;
  const std::string vault = io.Join("vault");
  int stdin_pipe[2];
  ASSERT_EQ(::pipe2(stdin_pipe, O_CLOEXEC), 0);
  const int devnull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  const pid_t first = Spawn({"--vault-dir", vault}, stdin_pipe[0], devnull, devnull);
  ::close(stdin_pipe[0]);
  // The first process holds the lock once it answers a request.
  const std::string probe = "{\"action\":\"status\"}\n";
  ASSERT_EQ(::write(stdin_pipe[1], probe.data(), probe.size()), static_cast<ssize_t>(probe.size()));
  ProgramRun second;
  for (int attempt = 0; attempt < 100; ++attempt) {
    second = RunProgram(io, {"--vault-dir", vault}, "{\"action\":\"status\"}\n");
    if (second.out.find("另一个客户端") != std::string::npos) break;
    ::usleep(20000);
  }
  EXPECT_EQ(second.out, "{\"error\":\"此资料库正在由另一个客户端使用，请先退出旧进程\",\"id\":null,\"ok\":false}\n");
  ::close(stdin_pipe[1]);
  int status = 0;
  ::waitpid(first, &status, 0);
  ::close(devnull);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ProgramRun third = RunProgram(io, {"--vault-dir", vault}, "{\"action\":\"status\"}\n");
  EXPECT_NE(third.out.find("\"ok\":true"), std::string::npos);
}

}  // namespace
}  // namespace qb
