/*
 * Fixed error texts returned through Fail or Error::Msg; kInvalidPrefix is the one joined with an
 * argument key rather than returned alone.
 */
#pragma once

// The codes of the agent backend. Agents and the host match on these texts,
// so they are kept here and nowhere else.
namespace qb::bridge::agent_codes {

// AgentCall returns this when the client is closed, failed to start or has no vault.
inline constexpr char kLibraryUnavailable[] = "library_unavailable";
inline constexpr char kSignInRequired[] = "sign_in_and_sync_required";
inline constexpr char kCheckpointFailed[] = "agent_checkpoint_failed";
inline constexpr char kUnknownControl[] = "unknown_agent_control";
// Also what agentSafeError puts in place of any error that has a file error in its chain, and what
// AgentCall returns on any exception.
inline constexpr char kLocalFailure[] = "local_library_operation_failed";

inline constexpr char kInvalidId[] = "invalid_id";
inline constexpr char kRecordNotFound[] = "record_not_found";
inline constexpr char kQueryTooLarge[] = "query_too_large";
inline constexpr char kInvalidLimit[] = "invalid_limit";
// agentInt appends the argument key, giving e.g. "invalid_offset" or "invalid_length".
inline constexpr char kInvalidPrefix[] = "invalid_";
inline constexpr char kInvalidLength[] = "invalid_length";
inline constexpr char kDownloadFailed[] = "attachment_download_failed";
inline constexpr char kAttachmentUnavailable[] = "attachment_unavailable_or_integrity_check_failed";
inline constexpr char kTextSize[] = "text_must_be_1_to_24000_bytes";
inline constexpr char kInvalidGroup[] = "invalid_group";
inline constexpr char kGroupTooLong[] = "group_too_long";
inline constexpr char kBooleanRequired[] = "boolean_value_required";
inline constexpr char kUnknownTool[] = "unknown_tool";

}  // namespace qb::bridge::agent_codes
