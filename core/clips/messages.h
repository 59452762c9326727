/*
 * Fixed error texts for clip operations, such as the one AddText passes to Fail for empty or
 * oversized text.
 */
#pragma once

// The fixed texts of clip operations.
namespace qb::core::clip_message {
// 32 KiB is 32768 bytes, counted over text and HTML together.
inline constexpr char kBadText[] = "text must be nonempty and at most 32 KiB";
inline constexpr char kOcrNeedsImage[] = "OCR requires an image";
inline constexpr char kOcrTooLarge[] = "OCR text too large";
inline constexpr char kBadGroup[] = "group must contain 1 to 80 characters";
inline constexpr char kGroupExists[] = "group already exists";
inline constexpr char kBadClipID[] = "invalid clip id";
inline constexpr char kBadRetention[] = "invalid retention period";
}  // namespace qb::core::clip_message
