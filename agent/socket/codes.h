#pragma once

// The texts of the agent socket: start-up failures and the error bodies of
// refused requests. Agents and the companion program match on these texts,
// so they are kept here and nowhere else.
namespace qb::agent::socket::codes {

inline constexpr char kInvalidPath[] = "invalid_agent_socket_path";
inline constexpr char kSymlinkDirectory[] = "symlink_socket_directory";
inline constexpr char kUnsafePath[] = "unsafe_socket_path";
inline constexpr char kAlreadyRunning[] = "agent_service_already_running";

inline constexpr char kBrowserDenied[] = "browser_access_denied";
inline constexpr char kNotFound[] = "not_found";
inline constexpr char kInvalidCredential[] = "invalid_credential";
inline constexpr char kInvalidRequest[] = "invalid_request";
inline constexpr char kUnknownTool[] = "unknown_tool";
inline constexpr char kHeaderTooLarge[] = "request_header_too_large";

}  // namespace qb::agent::socket::codes
