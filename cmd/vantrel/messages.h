#pragma once

// The command line's texts, written on standard error.
namespace qb::vantrel::messages {

inline constexpr char kUsage[] = "Usage: vantrel mcp --client codex|claude-code [--reset]\n";
inline constexpr char kClientHelp[] = "connection label (not verified publisher identity)";
inline constexpr char kSocketHelp[] = "private local Agent socket (optional)";
inline constexpr char kResetHelp[] = "remove this client's Keychain credential; approve its next connection again";

}  // namespace qb::vantrel::messages
