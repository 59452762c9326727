/*
 * Tests Options with one fixture holding a string and a bool option. It covers the four ways to
 * write a string value, defaults surviving until written, bools not taking the next argument, and
 * each refused input printing the usage on standard error.
 */
#include "base/options.h"

#include <gtest/gtest.h>

namespace qb {
namespace {

Options Make() {
  Options o("prog");
  o.AddString("vault-dir", "private encrypted vault directory");
  o.AddBool("reset", "forget the credential");
  return o;
}

TEST(OptionsTest, AcceptsEverySpellingOfAValue) {
  const std::vector<std::vector<std::string>> spellings = {
      {"--vault-dir", "/v"}, {"-vault-dir", "/v"}, {"--vault-dir=/v"}, {"-vault-dir=/v"}};
  for (const auto& args : spellings) {
    Options o = Make();
    ASSERT_TRUE(o.Parse(args));
    EXPECT_EQ(o.String("vault-dir"), "/v");
  }
}

TEST(OptionsTest, AStringOptionKeepsItsDefaultUntilWritten) {
  Options o("prog");
  o.AddString("client", "connection label", "codex");
  EXPECT_NE(o.Usage().find("(default \"codex\")"), std::string::npos);
  ASSERT_TRUE(o.Parse({}));
  EXPECT_EQ(o.String("client"), "codex");
  // Parsing again on the same object overwrites the value; a value may contain spaces because it
  // is one argument.
  ASSERT_TRUE(o.Parse({"-client=claude code"}));
  EXPECT_EQ(o.String("client"), "claude code");
}

TEST(OptionsTest, BoolOptionsTakeNoNextArgumentAndStopAtPositionals) {
  Options o = Make();
  // "mcp" stops parsing, so the later "--vault-dir x" is never read as an option and stays in
  // Rest().
  ASSERT_TRUE(o.Parse({"-reset", "mcp", "--vault-dir", "x"}));
  EXPECT_TRUE(o.Bool("reset"));
  EXPECT_EQ(o.String("vault-dir"), "");
  EXPECT_EQ(o.Rest(), (std::vector<std::string>{"mcp", "--vault-dir", "x"}));
  Options off = Make();
  ASSERT_TRUE(off.Parse({"--reset=false"}));
  EXPECT_FALSE(off.Bool("reset"));
}

TEST(OptionsTest, RefusesUnknownMissingAndHelp) {
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"--unknown"}, {"--vault-dir"}, {"-h"}, {"--help"}, {"--reset=maybe"}, {"---x"}}) {
    Options o = Make();
    // Standard error is captured so each refusal can be checked for the usage heading.
    testing::internal::CaptureStderr();
    EXPECT_FALSE(o.Parse(args)) << args[0];
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Usage of prog:"), std::string::npos);
  }
}

}  // namespace
}  // namespace qb
