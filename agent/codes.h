/*
 * Holds the fixed error texts that the agent service hands to Fail. They fall into three groups:
 * connection and authorization, write idempotency, and deletion requests. Callers compare against
 * the exact text, so changing a string changes the protocol.
 */
#pragma once

// The error codes the authorization service returns. Agents and the host
// match on these texts, so they are kept here and nowhere else.
namespace qb::agent::codes {

inline constexpr char kUnknownTool[] = "unknown_tool";
inline constexpr char kInvalidConnection[] = "invalid_connection";
inline constexpr char kExpiredOrRevoked[] = "connection_expired_or_revoked";
// authorize returns this both when it files a new request and when a live request for the same
// credential and binding already exists.
inline constexpr char kAuthorizationRequired[] =
    "authorization_required: approve in Vantrel Settings > Agent";
inline constexpr char kTooManyPending[] = "too_many_pending_connections";
inline constexpr char kAuthorizationExpired[] = "authorization_expired";
inline constexpr char kIdentityChanged[] = "identity_changed";
inline constexpr char kConnectionLimit[] = "connection_limit_reached";
inline constexpr char kIdentityOrAuthorizationExpired[] = "identity_or_authorization_expired";
inline constexpr char kWritePermissionDenied[] = "write_permission_denied";
inline constexpr char kRequestCancelled[] = "request_cancelled";

inline constexpr char kRequestIdRequired[] = "requestId_required";
inline constexpr char kRequestIdConflict[] = "requestId_conflict";
// Returned when a receipt for the grant and request id exists but was never marked complete, so
// whether the write ran is unknown.
inline constexpr char kOutcomeUnknown[] = "previous_write_outcome_unknown_do_not_retry_with_new_id";
// Returned when either the grant's own receipt cap or the total cap is reached.
inline constexpr char kIdempotencyCapacity[] =
    "idempotency_capacity_reached: revoke an old connection in Vantrel and reconnect with --reset";
// Call returns this when the final save fails, for reads as well as writes.
inline constexpr char kCheckpointFailed[] = "checkpoint_failed_outcome_unknown";

inline constexpr char kDeletionUnavailable[] = "deletion_request_unavailable";
inline constexpr char kProvideIds[] = "provide_1_to_10_record_ids";
inline constexpr char kTooManyDeletions[] = "too_many_deletion_requests";
inline constexpr char kInvalidRecordId[] = "invalid_record_id";
inline constexpr char kInvalidRecord[] = "invalid_record";
inline constexpr char kConfirmationExpired[] = "deletion_confirmation_expired";
inline constexpr char kRecordChanged[] = "record_changed_request_new_confirmation";
inline constexpr char kDeleteFailed[] = "delete_failed_check_library";

}  // namespace qb::agent::codes
