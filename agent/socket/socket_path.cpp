/*
 * Validates the socket path before binding: first its form, then that no directory on the way is a
 * link, then the socket's own directory, and last any entry already at the path. A socket found
 * there is probed with a timed connect. One that answers is treated as a running core; one that
 * does not is stale and removed.
 */
#include "agent/socket/socket_path.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <boost/asio/io_context.hpp>
#include <boost/asio/local/stream_protocol.hpp>

#include "agent/socket/codes.h"
#include "agent/socket/limits.h"
#include "base/files.h"

namespace qb::agent::socket {
namespace {

using boost::asio::local::stream_protocol;

// The directory of the socket and each of its ancestors below the root:
// none may be a symbolic link. Missing ones are created later.
Status CheckNoLinkedDirectory(const std::string& path) {
  // For "/a/b/x.sock" this checks "/a/b" and then "/a". The second condition ends the loop once
  // DirName stops shrinking the path. Directories that cannot be stat'ed are skipped, since
  // missing ones are created later.
  for (std::string dir = DirName(path); dir != "/" && dir != DirName(dir); dir = DirName(dir)) {
    auto st = LinkStat(dir);
    if (st && S_ISLNK(st->st_mode)) return Fail(codes::kSymlinkDirectory);
  }
  return {};
}

}  // namespace

bool SocketAnswers(const std::string& path, std::chrono::milliseconds limit) {
  boost::asio::io_context io;
  stream_protocol::socket probe(io);
  bool connected = false;
  probe.async_connect(stream_protocol::endpoint(path),
                      [&connected](const boost::system::error_code& ec) { connected = !ec; });
  // If no connection is made within `limit`, `connected` stays false; the probe socket closes when
  // the function returns.
  io.run_for(limit);
  return connected;
}

Status PrepareSocketPath(const std::string& path, std::chrono::milliseconds probe) {
  if (path.empty() || path.front() != '/' || path.size() > kMaxPathBytes) return Fail(codes::kInvalidPath);
  RETURN_IF_ERROR(CheckNoLinkedDirectory(path));
  RETURN_IF_ERROR(SecureDir(DirName(path)));
  auto existing = LinkStat(path);
  if (!existing) {
    // Nothing at the path means it is ready to listen on.
    if (existing.error().system_errno() == ENOENT) return {};
    return Fail(existing.error());
  }
  if (!S_ISSOCK(existing->st_mode)) return Fail(codes::kUnsafePath);
  if (SocketAnswers(path, probe)) return Fail(codes::kAlreadyRunning);
  // Only a socket that did not answer gets this far.
  return RemoveFile(path);
}

}  // namespace qb::agent::socket
