/*
 * Error texts shared by single-file, in-memory and folder import and by asset lookup. Several
 * texts spell out a limit (25 MiB, 200 entries, 300 chunks, 60000 bytes) that the import code
 * enforces through its own constants, such as kMaxMemoryImport, kMaxEntries, kMaxFolderParts and
 * kMaxManifest. A limit changed in one place must therefore be changed in the other.
 */
#pragma once

// The fixed texts of attachment storage and import.
namespace qb::core::attachment_message {
inline constexpr char kInvalidAssetID[] = "invalid asset id";
inline constexpr char kFileTooLarge[] = "file exceeds 1 GiB";
inline constexpr char kNotRegularFile[] = "only regular files at most 1 GiB may be imported";
inline constexpr char kFileChanged[] = "file changed";
inline constexpr char kFileChangedWhileReading[] = "file changed while reading";
// Returned by ImportBytes when the data is larger than kMaxMemoryImport.
inline constexpr char kMemoryImportTooLarge[] = "memory import exceeds 25 MiB";
inline constexpr char kFilenameRequired[] = "filename required";
inline constexpr char kRealFolderRequired[] = "real folder required";
inline constexpr char kTooManyEntries[] = "folder exceeds 200 entries";
inline constexpr char kSpecialEntry[] = "folder contains symlink or special file";
inline constexpr char kUnsafeRelativePath[] = "unsafe relative path";
inline constexpr char kFolderTooLarge[] = "folder exceeds 1 GiB";
inline constexpr char kTooManyChunks[] = "folder exceeds 300 chunks";
inline constexpr char kFolderChanged[] = "folder changed while reading";
inline constexpr char kManifestTooLarge[] = "folder manifest exceeds 60000 bytes";
}  // namespace qb::core::attachment_message
