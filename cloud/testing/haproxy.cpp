/*
 * Runs an HAProxy process on loopback in front of test backends and stops it when the object is
 * destroyed. Start first checks that the program is installed and takes a free loopback port. It
 * then writes a config into the object's temporary directory, forks and execs haproxy with its
 * output in a log, and polls the port until it accepts connections. pid_ is set before that wait,
 * so a failed start still has the destructor signal and reap the child. url() is filled only once
 * the port has accepted.
 */
#include "cloud/testing/haproxy.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

namespace qb::cloud::testing {
namespace {

constexpr const char* kProgram = "/usr/sbin/haproxy";

// A loopback port free at this moment (HAProxy cannot report the one it
// would pick itself).
int FreePort() {
  // Binding to port 0 on loopback lets the kernel choose a port, which getsockname reads back; 0
  // when either call fails, and the socket is closed either way so haproxy can bind the port
  // later.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof addr;
  int port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length) == 0) {
    port = ntohs(addr.sin_port);
  }
  ::close(fd);
  return port;
}

// One connect attempt on a fresh socket: true when something on loopback `port` accepted it.
bool Accepts(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

}  // namespace

bool HaproxyAvailable() { return ::access(kProgram, X_OK) == 0; }

std::unique_ptr<Haproxy> Haproxy::Start(const std::vector<std::string>& backends, std::string* error) {
  auto fail = [&](std::string why) -> std::unique_ptr<Haproxy> {
    if (error != nullptr) *error = std::move(why);
    return nullptr;
  };
  if (!HaproxyAvailable()) return fail("haproxy is not installed");
  std::unique_ptr<Haproxy> proxy(new Haproxy());
  const int port = FreePort();
  if (port == 0) return fail("no free port");
  const std::string config = proxy->dir_.Join("haproxy.cfg");
  {
    std::ofstream out(config);
    out << "global\n  maxconn 1024\n"
        << "defaults\n  mode http\n  timeout connect 2s\n  timeout client 65s\n  timeout server 65s\n"
        << "  option forwardfor\n  option redispatch\n  retries 3\n"
        << "frontend public\n  bind 127.0.0.1:" << port << "\n  default_backend instances\n"
        << "backend instances\n  balance roundrobin\n";
    for (size_t i = 0; i < backends.size(); ++i) {
      const std::string& url = backends[i];
      const std::string address = url.substr(url.find("://") + 3);
      // Backends become servers s0, s1, … in input order; each is checked every 500 ms and marked
      // down after one failed check and up after one good one.
      out << "  server s" << i << " " << address << " check inter 500ms fall 1 rise 1\n";
    }
  }
  const pid_t pid = ::fork();
  // In the child, stdout and stderr go to haproxy.log; "-db" keeps haproxy in the foreground, so
  // the forked pid is the process the destructor signals. Status 127 means exec failed.
  if (pid == 0) {
    const int log = ::open(proxy->dir_.Join("haproxy.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(log, 1);
    ::dup2(log, 2);
    ::execl(kProgram, kProgram, "-db", "-f", config.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  proxy->pid_ = pid;
  // Up to 200 polls 50 ms apart, about ten seconds in all.
  for (int i = 0; i < 200 && !Accepts(port); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  if (!Accepts(port)) return fail("haproxy did not start");
  proxy->url_ = "http://127.0.0.1:" + std::to_string(port);
  return proxy;
}

Haproxy::~Haproxy() {
  // A pid of 0 means no child was ever forked.
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  ::waitpid(pid_, nullptr, 0);
}

}  // namespace qb::cloud::testing
