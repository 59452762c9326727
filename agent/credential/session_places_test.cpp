/*
 * Tests RuntimeDirectory and SessionBusAddress against a run-user directory inside a temporary
 * directory, with both session variables cleared in SetUp so each check chooses its own path. The
 * runtime-directory test walks a table, building the user's entry and removing it after each case.
 * The bus test adds a directory, then a regular file and finally a socket, expecting nothing until
 * the socket exists.
 */
#include "agent/credential/session_places.h"

#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <optional>

#include "base/testing/temp_dir.h"

namespace qb::agent::credential {
namespace {

// A "/run/user" of the test's own, whose entry for this user each case
// makes as it needs; the environment starts without the session's
// variables.
class SessionPlacesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::unsetenv("XDG_RUNTIME_DIR");
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    ::mkdir(run_user_.c_str(), 0755);
  }

  std::string UserDir() const { return run_user_ + "/" + std::to_string(::getuid()); }

  void MakeUserDir(mode_t mode) {
    // mkdir's mode is reduced by the umask, so chmod sets the requested mode exactly; a case
    // asking for 0770 gets 0770.
    ASSERT_EQ(::mkdir(UserDir().c_str(), 0700), 0);
    ASSERT_EQ(::chmod(UserDir().c_str(), mode), 0);
  }

  static void MakeSocket(const std::string& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The address is zero-filled and at most one byte short of full is copied, so the path stays
    // terminated; bind then creates the socket file.
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << path;
    ::close(fd);
  }

  ::qb::testing::TempDir dir_;
  // A space in the path shows the escaping of bus addresses.
  const std::string run_user_ = dir_.Join("run user");
};

TEST_F(SessionPlacesTest, TheRuntimeDirectoryIsTheVariableOrAPrivateDirectoryOfThisUser) {
  enum class Expect { kNothing, kVariable, kUserDir };
  struct Case {
    const char* name;
    const char* variable;  // XDG_RUNTIME_DIR, or none
    std::optional<mode_t> user_dir;
    bool linked;  // the user's entry is a link to such a directory
    Expect expect;
  };
  const Case cases[] = {
      {"variable", "/somewhere/run", 0700, false, Expect::kVariable},
      {"private directory", nullptr, 0700, false, Expect::kUserDir},
      {"relative variable ignored", "run", 0700, false, Expect::kUserDir},
      {"no directory", nullptr, std::nullopt, false, Expect::kNothing},
      {"readable by others", nullptr, 0755, false, Expect::kNothing},
      {"group-writable", nullptr, 0770, false, Expect::kNothing},
      {"a link to a private directory", nullptr, 0700, true, Expect::kNothing},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.variable != nullptr) {
      ::setenv("XDG_RUNTIME_DIR", c.variable, 1);
    } else {
      ::unsetenv("XDG_RUNTIME_DIR");
    }
    // The link's target lies outside run_user_, so in the linked case the user's entry is a
    // symbolic link to a 0700 directory, which lstat reports as a link.
    const std::string target = dir_.Join("elsewhere");
    if (c.user_dir) {
      const std::string made = c.linked ? target : UserDir();
      ASSERT_EQ(::mkdir(made.c_str(), 0700), 0);
      ASSERT_EQ(::chmod(made.c_str(), *c.user_dir), 0);
      if (c.linked) {
        ASSERT_EQ(::symlink(target.c_str(), UserDir().c_str()), 0);
      }
    }
    // The relative-variable case expects the user directory because "run" does not start with '/',
    // so RuntimeDirectory falls through to the directory check.
    const std::optional<std::string> expected = c.expect == Expect::kVariable ? std::optional<std::string>(c.variable)
                                                : c.expect == Expect::kUserDir ? std::optional<std::string>(UserDir())
                                                                               : std::nullopt;
    // Afterwards unlink removes a link and rmdir a directory; failures on missing entries are
    // ignored, so every case starts with no entry for this user.
    EXPECT_EQ(RuntimeDirectory(run_user_), expected);
    ::unlink(UserDir().c_str());
    ::rmdir(UserDir().c_str());
    ::rmdir(target.c_str());
  }
}

TEST_F(SessionPlacesTest, ADirectoryOfAnotherUserIsNotTaken) {
  // Giving the directory to another uid needs root, so other runs skip.
  if (::geteuid() != 0) GTEST_SKIP() << "only root can give a directory away";
  MakeUserDir(0700);
  ASSERT_EQ(::chown(UserDir().c_str(), ::getuid() + 1, ::getgid()), 0);
  EXPECT_EQ(RuntimeDirectory(run_user_), std::nullopt);
}

TEST_F(SessionPlacesTest, TheBusIsTheVariableOrTheSessionsDefaultSocket) {
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/elsewhere/bus,guid=1", 1);
  EXPECT_EQ(SessionBusAddress(run_user_), std::optional<std::string>("unix:path=/elsewhere/bus,guid=1"));
  ::unsetenv("DBUS_SESSION_BUS_ADDRESS");

  EXPECT_EQ(SessionBusAddress(run_user_), std::nullopt) << "no runtime directory";
  MakeUserDir(0700);
  EXPECT_EQ(SessionBusAddress(run_user_), std::nullopt) << "no bus socket";
  // A regular file named "bus" is refused; only a socket passes.
  std::ofstream(UserDir() + "/bus") << "not a socket";
  EXPECT_EQ(SessionBusAddress(run_user_), std::nullopt) << "a regular file";
  ::unlink((UserDir() + "/bus").c_str());
  MakeSocket(UserDir() + "/bus");
  std::string escaped = UserDir() + "/bus";
  // AddressValue writes the space of "run user" as %20, so the expected address carries it
  // escaped.
  escaped.replace(escaped.find(' '), 1, "%20");
  EXPECT_EQ(SessionBusAddress(run_user_), std::optional<std::string>("unix:path=" + escaped));
}

}  // namespace
}  // namespace qb::agent::credential
