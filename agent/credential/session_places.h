#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qb::agent::credential {

// Where a Linux desktop session keeps this user's runtime files: the
// directory of that name under it belongs to the user.
inline constexpr char kRunUserDirectory[] = "/run/user";

// Agent clients start their servers with a small environment (HOME,
// LOGNAME, PATH, SHELL, TERM and USER), so the session's places are found
// also without XDG_RUNTIME_DIR and DBUS_SESSION_BUS_ADDRESS; nothing else
// of the environment is used.

// XDG_RUNTIME_DIR when it is an absolute path; else `run_user`/<uid> when
// that is a directory (not a link) that belongs to this user and has mode
// 0700; else nothing.
[[nodiscard]] std::optional<std::string> RuntimeDirectory(std::string_view run_user = kRunUserDirectory);

// DBUS_SESSION_BUS_ADDRESS when it is set; else the session's default bus,
// "unix:path=" and the runtime directory's "bus", when that is a socket
// that belongs to this user; else nothing.
[[nodiscard]] std::optional<std::string> SessionBusAddress(std::string_view run_user = kRunUserDirectory);

}  // namespace qb::agent::credential
