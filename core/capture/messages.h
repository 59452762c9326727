#pragma once

// The fixed texts of the capture gate and its settings checks.
namespace qb::core::capture_message {
inline constexpr char kExcluded[] = "capture_excluded";
inline constexpr char kConfirmation[] = "capture_confirmation_required";
inline constexpr char kInvalidRules[] = "invalid capture rules";
inline constexpr char kInvalidRule[] = "invalid capture rule";
inline constexpr char kInvalidKind[] = "invalid rule content type";
inline constexpr char kInvalidGroup[] = "invalid rule group";
inline constexpr char kInvalidAction[] = "invalid rule action";
inline constexpr char kInvalidDomain[] = "invalid rule domain";
inline constexpr char kInvalidRetention[] = "invalid group retention";
inline constexpr char kMetadataTooLarge[] = "capture metadata too large";
}  // namespace qb::core::capture_message
