/*
 * Gives tests a plain TCP socket to the service, plus readers of a process's memory and CPU time
 * from /proc. Open parses host and port from a URL, optionally binds a source address, and
 * connects with a one-second send timeout. Send writes every byte, and ReadStatus and ClosedWithin
 * poll against a deadline. received_ keeps bytes that arrived after an answer's head, so the next
 * ReadStatus starts from them.
 */
#include "cloud/testing/raw_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <vector>

namespace qb::cloud::testing {

std::unique_ptr<RawConnection> RawConnection::Open(const std::string& url, const std::string& source) {
  const size_t host_at = url.find("://") + 3;
  const size_t colon = url.rfind(':');
  const std::string host = url.substr(host_at, colon - host_at);
  const int port = std::stoi(url.substr(colon + 1));
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return nullptr;
  // From here `out` owns the socket, so each later null return closes it through the destructor.
  std::unique_ptr<RawConnection> out(new RawConnection(fd));
  // A stalled service must not hang the test in a send.
  const timeval second{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &second, sizeof second);
  // Binding first sets the address the connection comes from, e.g. a loopback address other than
  // 127.0.0.1.
  if (!source.empty()) {
    sockaddr_in from{};
    from.sin_family = AF_INET;
    ::inet_pton(AF_INET, source.c_str(), &from.sin_addr);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0) return nullptr;
  }
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(port));
  ::inet_pton(AF_INET, host.c_str(), &to.sin_addr);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) return nullptr;
  return out;
}

RawConnection::~RawConnection() { ::close(fd_); }

bool RawConnection::Send(std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL turns writing to a closed peer into an error return instead of SIGPIPE; the
    // send timeout turns a stalled peer into -1 after a second.
    const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    // Partial sends are resumed until every byte is written.
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

int RawConnection::ReadStatus(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // Reads until the blank line that ends a head has arrived; any bytes past it stay buffered.
  while (received_.find("\r\n\r\n") == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd p{fd_, POLLIN, 0};
    // The time left is recomputed on each pass, so the whole wait never exceeds `limit`; -1 on
    // timeout or a poll error.
    if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) != 1) return -1;
    char buffer[4096];
    const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
    // End of stream or a receive error both count as closed without an answer.
    if (n <= 0) return 0;
    received_.append(buffer, static_cast<size_t>(n));
  }
  // "HTTP/1.1 NNN ...": the head is taken, so a final answer can follow
  // an interim one.
  const int status = received_.starts_with("HTTP/1.1 ") ? std::atoi(received_.c_str() + 9) : 0;
  // Only the head and its blank line are dropped; bytes after it stay for the next call.
  received_.erase(0, received_.find("\r\n\r\n") + 4);
  return status;
}

bool RawConnection::ClosedWithin(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (true) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd p{fd_, POLLIN, 0};
    // Incoming data is read and thrown away until the stream ends or the time runs out.
    if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) != 1) return false;
    char buffer[4096];
    const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
    // A reset (error return) also counts as closed.
    if (n <= 0) return true;
  }
}

namespace {
// A "Name:   N kB" line of /proc/PID/status, in MiB.
double StatusMiB(int pid, std::string_view name) {
  // E.g. "VmRSS:    2048 kB": atof skips the spaces after the name and stops at " kB", giving
  // 2048, and 2048 / 1024 is 2.0 MiB; 0 when the file or the line is missing.
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with(name)) return std::atof(line.c_str() + name.size()) / 1024;
  }
  return 0;
}
}  // namespace

double ResidentMiB(int pid) { return StatusMiB(pid, "VmRSS:"); }
double PeakResidentMiB(int pid) { return StatusMiB(pid, "VmHWM:"); }

double CpuSeconds(int pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // Fields after the command name, which ends with the last ")": utime and
  // stime are the 12th and 13th of them.
  std::istringstream rest(text.substr(text.rfind(')') + 2));
  std::vector<std::string> fields;
  for (std::string f; rest >> f;) fields.push_back(f);
  // 0 when the process is gone or the line is short.
  if (fields.size() < 13) return 0;
  // Clock ticks over ticks per second, e.g. 250 ticks at 100 per second are 2.5 seconds.
  return static_cast<double>(std::stoull(fields[11]) + std::stoull(fields[12])) /
         static_cast<double>(::sysconf(_SC_CLK_TCK));
}

}  // namespace qb::cloud::testing
