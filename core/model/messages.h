#pragma once

// The fixed texts of the state and its records.
namespace qb::core::record_message {
inline constexpr char kClipNotFound[] = "clip not found";
}  // namespace qb::core::record_message

// The fixed texts of the operation log.
namespace qb::core::operation_message {
inline constexpr char kSyncLimit[] =
    "encrypted operation exceeds sync limit; shorten the content or import it as a file";
inline constexpr char kTooLarge[] = "operation too large";
inline constexpr char kInvalidRemote[] = "invalid remote operation";
inline constexpr char kInvalidTombstone[] = "invalid tombstone";
inline constexpr char kInvalidDeviceLabel[] = "invalid device label";
}  // namespace qb::core::operation_message
