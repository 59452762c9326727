#pragma once

// The failures of a forwarded tool call as the agent sees them; kept here
// and nowhere else.
namespace qb::agent::forward::codes {

inline constexpr char kNotRunning[] = "Vantrel is not running or local Agent access is unavailable";
inline constexpr char kInvalidLocalResponse[] = "invalid_local_response";
inline constexpr char kLocalRequestDenied[] = "local_request_denied";

}  // namespace qb::agent::forward::codes
