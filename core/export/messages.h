/*
 * Fixed error texts for reading attachments back, exports and cleanup; the tests compare these
 * exact strings, so editing one changes what callers receive.
 */
#pragma once

// The fixed texts of reading attachments back, exports and cleanup.
namespace qb::core::export_message {
inline constexpr char kNoTextContent[] = "text clip has no text content";
inline constexpr char kIntegrity[] = "attachment integrity check failed";
inline constexpr char kIncompleteChunk[] = "incomplete attachment chunk";
inline constexpr char kSizeMismatch[] = "attachment size mismatch";
inline constexpr char kIncomplete[] = "attachment incomplete";
inline constexpr char kPreviewTooLarge[] = "preview exceeds 25 MiB or is a folder";
// One text covers every rejected offset, length and clip size in ReadAttachmentRange.
inline constexpr char kInvalidRange[] = "invalid_attachment_range_or_size";
inline constexpr char kTargetExists[] = "target already exists";
inline constexpr char kInvalidChunkRange[] = "invalid folder chunk range";
inline constexpr char kStageReplaced[] = "export staging folder replaced";
}  // namespace qb::core::export_message
