// vantrel's credential in a real Secret Service: run under
// agent/credential/testing/with_secret_service, which provides a private
// session bus with gnome-keyring-daemon unlocked (DBUS_SESSION_BUS_ADDRESS)
// and a bus without any Secret Service (BARE_SESSION_BUS_ADDRESS). Items
// are checked with secret-tool itself, apart from the code under test.
#include <stdlib.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>

#include "agent/credential/credential.h"
#include "base/testing/program_run.h"
#include "base/testing/temp_dir.h"

namespace qb::vantrel {
namespace {

using agent::credential::Credential;
using agent::credential::kKeychainService;
using agent::credential::Store;
using agent::credential::StoreKind;
using ::qb::testing::ProgramRun;

// A Secret Service store that runs the real secret-tool with a 60-second limit.
const Store kSecretService{StoreKind::kSecretService, QB_SECRET_TOOL, std::chrono::seconds(60)};

// Reads the whole file as bytes; a missing file gives an empty string.
std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Arguments as /proc/PID/cmdline shows them, each ended by a zero byte.
std::string CommandLine(std::initializer_list<std::string_view> args) {
  std::string out;
  // Each argument is followed by a zero byte, so a match in the log covers whole arguments in
  // their order.
  for (std::string_view arg : args) out.append(arg).push_back('\0');
  return out;
}

// Turns a result into "ok" or its error code, so outcomes compare as plain strings.
std::string ErrorOf(const Result<WipedString>& result) { return result ? "ok" : result.error().text(); }

// Sets an environment variable (or removes it, for nullptr) until the end
// of the scope.
class ScopedVariable {
 public:
  ScopedVariable(const char* name, const char* value) : name_(name) {
    // The old value is copied because setenv can invalidate the pointer getenv returned.
    if (const char* old = std::getenv(name)) old_ = old;
    if (value != nullptr) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedVariable() {
    // Restores the value seen at construction, or removes the variable if there was none.
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  // Only the pointer is kept, so the name must outlive the object; every caller here passes a
  // literal.
  const char* name_;
  std::optional<std::string> old_;
};

class SecretServiceTest : public ::testing::Test {
 protected:
  // What secret-tool itself finds for this client.
  ProgramRun Lookup(const std::string& name) {
    // secret-tool prints the stored secret, or exits with 1 when no item matches.
    return ::qb::testing::RunProgram(QB_SECRET_TOOL, io_, {"lookup", "service", kKeychainService, "account", name}, "");
  }

  void PutItem(const std::string& name, const std::string& value) {
    const ProgramRun run = ::qb::testing::RunProgram(
        QB_SECRET_TOOL, io_, {"store", "--label=test", "service", kKeychainService, "account", name}, value);
    ASSERT_EQ(run.exit_status, 0) << run.err;
  }

  // A helper program that stores the item in a locked collection.
  void PutLockedItem(const std::string& name, const std::string& value) {
    const ProgramRun run = ::qb::testing::RunProgram(QB_TESTDATA "/locked_item", io_,
                                                     {kKeychainService, name, value}, "");
    ASSERT_EQ(run.exit_status, 0) << run.err;
  }

  ProgramRun Vantrel(const std::vector<std::string>& args) {
    return ::qb::testing::RunProgram(QB_VANTREL_PROGRAM, io_, args, "");
  }

  ::qb::testing::TempDir io_;
};

TEST_F(SecretServiceTest, FirstStartStoresLaterStartsReadResetRemovesAndEachClientHasItsOwn) {
  // The first start has no stored item, so it creates one; its empty input ends MCP at once, with
  // exit status 0.
  const ProgramRun start = Vantrel({"mcp", "--client", "claude code"});
  EXPECT_EQ(start.exit_status, 0);
  EXPECT_EQ(start.err, "");
  const std::string stored = Lookup("claude code").out;
  // A stored credential is 64 lowercase hexadecimal characters.
  EXPECT_EQ(stored.size(), 64u);
  EXPECT_EQ(stored.find_first_not_of("0123456789abcdef"), std::string::npos);

  // A later call reads the stored item back instead of creating a new one.
  auto again = Credential(kSecretService, "claude code", false);
  ASSERT_TRUE(again.has_value()) << again.error().text();
  EXPECT_EQ(again->get(), stored);

  // Another client name gets its own item and a different secret, and the first item stays as it
  // was.
  auto other = Credential(kSecretService, "codex", false);
  ASSERT_TRUE(other.has_value()) << other.error().text();
  EXPECT_NE(other->get(), stored);
  EXPECT_EQ(Lookup("codex").out, other->get());
  EXPECT_EQ(Lookup("claude code").out, stored);

  const ProgramRun reset = Vantrel({"mcp", "--client", "claude code", "--reset"});
  EXPECT_EQ(reset.exit_status, 0);
  EXPECT_EQ(reset.err, "");
  // After the reset, lookup finds nothing, while the other client's item stays.
  EXPECT_EQ(Lookup("claude code").exit_status, 1);
  EXPECT_EQ(Lookup("codex").out, other->get());
  // Resetting again when no item exists is reported as a failure.
  EXPECT_EQ(ErrorOf(Credential(kSecretService, "claude code", true)), "keychain_reset_failed");

  // The next start after a reset stores a fresh secret unlike the old one.
  auto renewed = Credential(kSecretService, "claude code", false);
  ASSERT_TRUE(renewed.has_value()) << renewed.error().text();
  EXPECT_NE(renewed->get(), stored);
  EXPECT_EQ(Lookup("claude code").out, renewed->get());
}

TEST_F(SecretServiceTest, FailuresGiveTheirMessageAndStatusOne) {
  // A well-formed credential, so the locked case fails for the lock and not for the form.
  const std::string kept = std::string(64, 'a');
  // These addresses and the runtime directory come from with_secret_service; they are copied
  // before any case changes them.
  const std::string session_bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  const std::string bare_bus = std::getenv("BARE_SESSION_BUS_ADDRESS");
  const std::string runtime_dir = std::getenv("XDG_RUNTIME_DIR");
  const ::qb::testing::TempDir no_bus_here;
  struct Case {
    const char* name;
    std::string client;
    std::function<void()> setup;
    const char* bus;  // DBUS_SESSION_BUS_ADDRESS, or none
    const char* runtime_dir;
    std::string start_error;
    std::string reset_error;  // none: not tried
  };
  const Case cases[] = {
      {"item in a locked collection", "locked", [&] { PutLockedItem("locked", kept); }, session_bus.c_str(),
       runtime_dir.c_str(), "keychain_access_denied\n", "keychain_reset_failed\n"},
      {"no Secret Service on the bus", "no daemon", [] {}, bare_bus.c_str(), runtime_dir.c_str(),
       "keychain_access_denied\n", "keychain_reset_failed\n"},
      {"no session bus", "no bus", [] {}, nullptr, no_bus_here.path().c_str(), "keychain_access_denied\n",
       "keychain_reset_failed\n"},
      {"uppercase credential", "upper", [&] { PutItem("upper", std::string(64, 'A')); }, session_bus.c_str(),
       runtime_dir.c_str(), "invalid_keychain_credential\n", ""},
      {"short credential", "short", [&] { PutItem("short", std::string(63, 'a')); }, session_bus.c_str(),
       runtime_dir.c_str(), "invalid_keychain_credential\n", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.setup();
    // Recorded before the run, so the check after it shows that nothing was stored over the item.
    const std::string before = Lookup(c.client).out;
    {
      // Both variables are restored at the end of this block, so the Lookup after it reaches the
      // real bus again.
      const ScopedVariable bus("DBUS_SESSION_BUS_ADDRESS", c.bus);
      const ScopedVariable runtime("XDG_RUNTIME_DIR", c.runtime_dir);
      const ProgramRun start = Vantrel({"mcp", "--client", c.client});
      EXPECT_EQ(start.exit_status, 1);
      EXPECT_EQ(start.err, c.start_error);
      EXPECT_EQ(start.out, "");
      if (!c.reset_error.empty()) {
        const ProgramRun reset = Vantrel({"mcp", "--client", c.client, "--reset"});
        EXPECT_EQ(reset.exit_status, 1);
        EXPECT_EQ(reset.err, c.reset_error);
      }
    }
    // Nothing was stored over what was there.
    EXPECT_EQ(Lookup(c.client).out, before);
  }
  // The locked item is still listed (once the daemon has given up on
  // unlocking it, without its label and with hashed attributes), and its
  // secret is not shown.
  const ProgramRun listed = ::qb::testing::RunProgram(
      QB_SECRET_TOOL, io_, {"search", "service", kKeychainService, "account", "locked"}, "");
  // Search output starts with the item's object path, so the item is still there.
  EXPECT_EQ(listed.out.rfind("[/", 0), 0u) << listed.out;
  EXPECT_EQ(listed.out.find(kept), std::string::npos);

  // A tool path that does not exist makes both the read and the reset fail with the same codes as
  // an unreachable store.
  const Store missing{StoreKind::kSecretService, io_.Join("no-such-tool"), std::chrono::seconds(60)};
  EXPECT_EQ(ErrorOf(Credential(missing, "codex", false)), "keychain_access_denied");
  EXPECT_EQ(ErrorOf(Credential(missing, "codex", true)), "keychain_reset_failed");
}

// secret-tool replaced by a script that writes what the system shows of its
// own process while it runs (/proc/PID/cmdline and environ), then becomes
// the real tool in the same process.
TEST_F(SecretServiceTest, TheCredentialIsInNoCommandLineAndTheToolGetsOnlyTheBus) {
  const std::string tool = io_.Join("secret-tool");
  // The script appends its own command line and environment to the logs, then execs the real tool,
  // so the process it inspects is the one that runs.
  std::ofstream(tool) << "#!/bin/sh\n"
                      << "/bin/cat /proc/$$/cmdline >>'" << io_.Join("cmdline.log") << "'\n"
                      << "echo >>'" << io_.Join("cmdline.log") << "'\n"
                      << "/bin/cat /proc/$$/environ >>'" << io_.Join("environ.log") << "'\n"
                      << "exec " << QB_SECRET_TOOL << " \"$@\"\n";
  ASSERT_EQ(::chmod(tool.c_str(), 0755), 0);
  // A variable of the caller's that must not be passed on to the tool.
  const ScopedVariable unrelated("SOME_SECRET_OF_THE_CLIENT", "must not reach the tool");
  const Store recorded{StoreKind::kSecretService, tool, std::chrono::seconds(60)};

  // The first call looks up, searches and stores; the second call reads the same secret back.
  auto first = Credential(recorded, "recorded", false);
  ASSERT_TRUE(first.has_value()) << first.error().text();
  auto second = Credential(recorded, "recorded", false);
  ASSERT_TRUE(second.has_value()) << second.error().text();
  EXPECT_EQ(second->get(), first->get());

  const std::string cmdlines = Slurp(io_.Join("cmdline.log"));
  // The three commands the two calls ran, each matched whole.
  for (const std::string& expected :
       {CommandLine({"lookup", "service", kKeychainService, "account", "recorded"}),
        CommandLine({"search", "service", kKeychainService, "account", "recorded"}),
        CommandLine({"store", "--label=Vantrel agent credential: recorded", "service", kKeychainService, "account",
                     "recorded"})}) {
    EXPECT_NE(cmdlines.find(expected), std::string::npos) << cmdlines;
  }
  // The secret appears on none of the logged command lines.
  EXPECT_EQ(cmdlines.find(first->get()), std::string::npos);

  std::string environ_text = Slurp(io_.Join("environ.log"));
  std::istringstream entries(environ_text);
  std::string entry;
  while (std::getline(entries, entry, '\0')) {
    // Every environment entry the tool saw is the bus address.
    EXPECT_EQ(entry.rfind("DBUS_SESSION_BUS_ADDRESS=", 0), 0u) << entry;
  }
  // A non-empty log shows that the script ran, so the loop above checked something.
  EXPECT_FALSE(environ_text.empty());
}

}  // namespace
}  // namespace qb::vantrel
