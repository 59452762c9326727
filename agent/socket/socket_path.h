#pragma once

#include <chrono>
#include <string>

#include "base/error.h"

namespace qb::agent::socket {

// Makes `path` ready to listen on: an absolute path of at most
// kMaxPathBytes, no symbolic link among its directory and the directory's
// ancestors, the directory created (and set) with mode 0700, and nothing
// left at the path but a stale socket, which is removed. A socket that
// answers a connection within `probe` belongs to a running core and is
// left alone ("agent_service_already_running"); any other kind of entry is
// never touched ("unsafe_socket_path").
[[nodiscard]] Status PrepareSocketPath(const std::string& path, std::chrono::milliseconds probe);

// True when something accepts a connection on the socket at `path` within
// `limit`.
bool SocketAnswers(const std::string& path, std::chrono::milliseconds limit);

}  // namespace qb::agent::socket
