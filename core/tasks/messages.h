/*
 * Holds the error texts returned by task and share operations, and the JSON field names and state
 * values written on task clips and in import results. Several texts restate limits that are set as
 * numbers in continuations.cpp and shared_content.cpp (120 characters, 1–50 items, 20 MiB, 32
 * KiB), so changing a limit means changing its text too. The tests compare these texts literally.
 */
#pragma once

// The fixed texts and names of tasks and shared content.
namespace qb::core::task_message {
inline constexpr char kBadTask[] = "task requires a title up to 120 characters and 1\u201350 items";
inline constexpr char kNestedTask[] = "a task cannot contain another task";
inline constexpr char kBadState[] = "invalid continuation state";
inline constexpr char kNotATask[] = "item is not a continuation task";
inline constexpr char kBadPacketID[] = "invalid share packet id";
inline constexpr char kSharedFileTooLarge[] = "shared attachment exceeds 20 MiB";
inline constexpr char kBadSharedText[] = "shared text must be nonempty and at most 32 KiB";
}  // namespace qb::core::task_message

namespace qb::core::task_field {
inline constexpr char kState[] = "continuationState";
inline constexpr char kItems[] = "continuationItems";
inline constexpr char kCompletedAt[] = "completedAt";
inline constexpr char kCompletedDevice[] = "completedDevice";
inline constexpr char kPending[] = "pending";
inline constexpr char kCompleted[] = "completed";
inline constexpr char kClipID[] = "clipId";
inline constexpr char kImported[] = "imported";
}  // namespace qb::core::task_field
