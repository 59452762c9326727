// Runs the real program, built against the fake Keychain tool: the command
// line, its exit statuses, and that standard output carries MCP messages
// only.
#include <stdlib.h>

#include <gtest/gtest.h>

#include <sstream>

#include "agent/credential/testing/fake_keychain.h"
#include "base/json/reader.h"
#include "base/testing/program_run.h"
#include "cmd/vantrel/program.h"

namespace qb::vantrel {
namespace {

using ::qb::testing::ProgramRun;

// Kept apart from messages::kUsage, so a change to the shown text fails this test.
constexpr char kUsage[] = "Usage: vantrel mcp --client codex|claude-code [--reset]\n";

class ProgramTest : public ::testing::Test {
 protected:
  // Each test uses a fake Keychain inside its own temporary directory, so no real credential store
  // is touched.
  void SetUp() override { agent::credential::testing::UseFakeKeychain(io_); }

  ProgramRun Run(const std::vector<std::string>& args, const std::string& input = "") {
    return ::qb::testing::RunProgram(QB_VANTREL_PROGRAM, io_, args, input);
  }

  ::qb::testing::TempDir io_;
};

TEST_F(ProgramTest, WithoutTheSubcommandOnlyTheUsageLineIsShown) {
  // No arguments, another subcommand, and an option without the subcommand all show the usage
  // line, exit with 0 and write nothing on standard output.
  for (const auto& args : {std::vector<std::string>{}, {"serve"}, {"--client", "codex"}}) {
    const ProgramRun run = Run(args);
    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(run.err, kUsage);
    EXPECT_EQ(run.out, "");
  }
}

TEST_F(ProgramTest, OptionErrorsExitWithStatusTwo) {
  // An unknown flag, -help, a flag without its value and a bad boolean each print the option
  // usage, which names the default client, and exit with 2.
  for (const auto& args : {std::vector<std::string>{"mcp", "--bogus"}, {"mcp", "-help"}, {"mcp", "--client"},
                           {"mcp", "--reset=maybe"}}) {
    const ProgramRun run = Run(args);
    EXPECT_EQ(run.exit_status, 2) << args.back();
    EXPECT_NE(run.err.find("-client string"), std::string::npos);
    EXPECT_NE(run.err.find("(default \"codex\")"), std::string::npos);
    EXPECT_EQ(run.out, "");
  }
}

TEST_F(ProgramTest, CredentialFailuresExitWithStatusOneAndTheirCode) {
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"mcp", "--client", "a/b"}, "invalid_client_name\n"},
      {{"mcp", "-client=" + std::string(81, 'x')}, "invalid_client_name\n"},
      {{"mcp", "--reset"}, "keychain_reset_failed\n"},
  };
  for (const auto& [args, err] : cases) {
    const ProgramRun run = Run(args);
    EXPECT_EQ(run.exit_status, 1) << args[1];
    EXPECT_EQ(run.err, err);
    EXPECT_EQ(run.out, "");
  }
}

TEST_F(ProgramTest, ServesMcpWhenNoCoreListensAndResetEndsAtOnce) {
  const std::string input =
      R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18"}})"
      "\n"
      R"({"jsonrpc":"2.0","method":"notifications/initialized"})"
      "\n"
      R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"list_groups","arguments":{}}})"
      "\n";
  // Nothing listens on this socket. The notification gets no answer, so three lines bring two
  // answers, and the tool call is answered with isError while the process still exits with 0.
  const ProgramRun run = Run({"mcp", "--client=my agent", "-socket", io_.Join("agent.sock")}, input);
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_EQ(run.err, "");
  std::istringstream lines(run.out);
  std::string line;
  std::vector<json::Value> answers;
  while (std::getline(lines, line)) answers.push_back(*json::Parse(line));
  ASSERT_EQ(answers.size(), 2u) << run.out;
  EXPECT_EQ(*answers[0].Find("result")->Find("protocolVersion"), json::Value("2025-06-18"));
  EXPECT_EQ(*answers[1].Find("result")->Find("isError"), json::Value(true));
  EXPECT_EQ(*answers[1].Find("result")->Find("content")->as_array()[0].Find("text"),
            json::Value("Vantrel is not running or local Agent access is unavailable"));

  // A reset ends at once after removing the credential, without serving MCP, even with requests
  // waiting on its input.
  const ProgramRun reset = Run({"mcp", "--client=my agent", "--reset"}, input);
  EXPECT_EQ(reset.exit_status, 0);
  EXPECT_EQ(reset.out, "");
  EXPECT_EQ(reset.err, "");
}

TEST(DefaultSocketPathTest, LiesInTheRuntimeDirectoryOnLinuxElseUnderTheHome) {
  // With XDG_RUNTIME_DIR unset and an empty directory as run_user, no runtime directory is found,
  // so the home path is used on every platform.
  const ::qb::testing::TempDir no_run_user;
  ::setenv("HOME", "/Users/someone", 1);
  ::unsetenv("XDG_RUNTIME_DIR");
  EXPECT_EQ(*DefaultSocketPath(no_run_user.path()),
            "/Users/someone/Library/Application Support/Vantrel Agent/agent.sock");
  ::setenv("XDG_RUNTIME_DIR", "/run/user/1000", 1);
#if defined(__APPLE__)
  EXPECT_EQ(*DefaultSocketPath(no_run_user.path()),
            "/Users/someone/Library/Application Support/Vantrel Agent/agent.sock");
#else
  EXPECT_EQ(*DefaultSocketPath(no_run_user.path()), "/run/user/1000/vantrel-agent/agent.sock");
#endif
}

}  // namespace
}  // namespace qb::vantrel
