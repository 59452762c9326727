/*
 * Runs a private PostgreSQL cluster for tests. Start finds the newest installed server, makes a
 * socket directory in a temporary directory, runs initdb for a data directory beside it, then
 * starts the server with pg_ctl. Every server program goes through Run, which forks, switches to
 * the "postgres" user through runuser when the process is root, appends the program's output to a
 * log and returns its exit status. running_ records whether the last pg_ctl start or stop left the
 * server up, so Stop, Restart and the destructor know what is left to do. Databases are named from
 * a counter and reached through URIs naming the socket directory.
 */
#include "cloud/testing/pg_cluster.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "base/files.h"
#include "cloud/pg_connection.h"

namespace qb::cloud::testing {
namespace {

constexpr const char* kServerUser = "postgres";

// Runs `args` (as the server's user when this process is root) with its
// output in `log`; the exit status, or -1.
int Run(const std::vector<std::string>& args, const std::string& log) {
  std::vector<std::string> full;
  // As root, the command is prefixed with "runuser -u postgres --", so {initdb, -D, …} runs as the
  // server's user.
  if (::geteuid() == 0) full = {"/usr/sbin/runuser", "-u", kServerUser, "--"};
  full.insert(full.end(), args.begin(), args.end());
  const pid_t pid = ::fork();
  if (pid == 0) {
    // Append mode lets several runs share one log, as every pg_ctl call does with pg_ctl.log.
    const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    const int in = ::open("/dev/null", O_RDONLY);
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(out, 2);
    // The server's children must not keep the test's pipes open.
    for (int fd = 3; fd < 1024; ++fd) ::close(fd);
    std::vector<char*> argv;
    // execv wants mutable char pointers; they point into `full`, which lives until the exec.
    for (std::string& a : full) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  int status = 0;
  // -1 when fork or waitpid failed; a child killed by a signal also gives -1 on the next line.
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

std::string PostgresBinDir() {
  std::error_code ec;
  std::vector<std::string> found;
  // With the error code, a missing /usr/lib/postgresql yields no entries instead of throwing, and
  // the result is "".
  for (const auto& entry : std::filesystem::directory_iterator("/usr/lib/postgresql", ec)) {
    const std::string bin = entry.path().string() + "/bin";
    if (std::filesystem::exists(bin + "/initdb") && std::filesystem::exists(bin + "/postgres")) found.push_back(bin);
  }
  if (found.empty()) return "";
  // The newest major version.
  std::sort(found.begin(), found.end(), [](const std::string& a, const std::string& b) {
    // Shorter paths first, then by text, so a ".../9/bin" directory ranks below ".../16/bin";
    // plain string order would put the 9 last and pick it.
    return a.size() != b.size() ? a.size() < b.size() : a < b;
  });
  return found.back();
}

std::unique_ptr<PgCluster> PgCluster::Start(std::string* error, bool durable) {
  auto fail = [&](std::string why) -> std::unique_ptr<PgCluster> {
    if (error != nullptr) *error = std::move(why);
    return nullptr;
  };
  const std::string bin = PostgresBinDir();
  if (bin.empty()) return fail("the PostgreSQL server is not installed");
  std::unique_ptr<PgCluster> cluster(new PgCluster());
  cluster->durable_ = durable;
  cluster->data_dir_ = cluster->dir_.Join("data");
  cluster->socket_dir_ = cluster->dir_.Join("sock");
  // The socket directory must exist before the server starts; mode 0700 keeps it to its owner.
  if (::mkdir(cluster->socket_dir_.c_str(), 0700) != 0) return fail("cannot make the socket directory");
  if (::geteuid() == 0) {
    const passwd* user = ::getpwnam(kServerUser);
    if (user == nullptr) return fail("no user \"postgres\" to run the server as");
    // As root, the temporary and socket directories go to the postgres user so initdb can create
    // the data directory and the server its socket.
    for (const std::string& path : {cluster->dir_.path(), cluster->socket_dir_}) {
      if (::chown(path.c_str(), user->pw_uid, user->pw_gid) != 0) return fail("cannot hand the directory over");
    }
  }
  const std::string log = cluster->dir_.Join("initdb.log");
  // "-A trust" accepts every local connection without a password, which the password-less URIs of
  // Url rely on; "--no-sync" skips flushing the new files.
  if (Run({bin + "/initdb", "-D", cluster->data_dir_, "-U", kServerUser, "-A", "trust", "--no-sync", "-E", "UTF8",
           "--locale=C"},
          log) != 0) {
    // Up to 64 KiB of the log becomes part of the reason.
    auto text = ReadRegular(log, 1 << 16);
    return fail("initdb failed: " + (text ? *text : std::string()));
  }
  if (!cluster->StartServer()) {
    auto text = ReadRegular(cluster->dir_.Join("server.log"), 1 << 16);
    return fail("the server did not start: " + (text ? *text : std::string()));
  }
  return cluster;
}

bool PgCluster::StartServer() {
  // Only a socket in the private directory: no port to collide with
  // another run, and no one else can connect. A test's commits are not
  // flushed (a test never pulls the power; a crash of the server itself
  // still loses nothing the operating system holds).
  const std::string options = "-c listen_addresses='' -c unix_socket_directories='" + socket_dir_ +
                              "' -c max_connections=200 -c shared_buffers=64MB" +
                              (durable_ ? "" : " -c fsync=off");
  // "-w -t 120" makes pg_ctl wait up to 120 seconds for the server to be ready, so exit status 0
  // means it is accepting connections; the options go to the server as one "-o" string.
  running_ = Run({PostgresBinDir() + "/pg_ctl", "-D", data_dir_, "-l", dir_.Join("server.log"), "-o", options, "-w",
                  "-t", "120", "start"},
                 dir_.Join("pg_ctl.log")) == 0;
  return running_;
}

bool PgCluster::Stop() {
  // Stopping a server that is not running counts as success, so a second Stop is harmless.
  if (!running_) return true;
  const bool stopped =
      Run({PostgresBinDir() + "/pg_ctl", "-D", data_dir_, "-m", "fast", "-w", "-t", "120", "stop"},
          dir_.Join("pg_ctl.log")) == 0;
  // A failed stop leaves running_ true, so the destructor tries again.
  running_ = !stopped;
  return stopped;
}

// No start is tried when the stop failed.
bool PgCluster::Restart() { return Stop() && StartServer(); }

PgCluster::~PgCluster() {
  // When the "fast" stop fails, an "immediate" stop follows, whose result is ignored.
  if (running_ && !Stop()) {
    (void)Run({PostgresBinDir() + "/pg_ctl", "-D", data_dir_, "-m", "immediate", "-w", "stop"},
              dir_.Join("pg_ctl.log"));
  }
}

std::string PgCluster::Url(const std::string& database) const {
  return "postgresql://" + std::string(kServerUser) + "@/" + database + "?host=" + socket_dir_;
}

std::string PgCluster::CreateDatabase() {
  // The counter is raised first, so names run qb1, qb2, … and never repeat within one cluster.
  const std::string name = "qb" + std::to_string(++databases_);
  auto admin = PgConnection::Connect(Url("postgres"));
  // "" when the admin connection to the "postgres" database or CREATE DATABASE fails.
  if (!admin || !(*admin)->Exec("CREATE DATABASE " + name)) return "";
  return Url(name);
}

int PgCluster::RunTool(const std::string& program, const std::vector<std::string>& args, std::string* output) const {
  const std::string log = dir_.Join(program + ".out");
  (void)RemoveFile(log);
  std::vector<std::string> full{PostgresBinDir() + "/" + program};
  full.insert(full.end(), args.begin(), args.end());
  const int status = Run(full, log);
  if (output != nullptr) {
    // At most 1 MiB of output is read.
    auto text = ReadRegular(log, 1 << 20);
    *output = text ? *text : std::string();
  }
  return status;
}

}  // namespace qb::cloud::testing
