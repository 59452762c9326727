/*
 * Gathers the fixed failure texts of the preview functions, grouped by area. Tests compare results
 * against these constants rather than against literals, so a change of wording happens in one
 * place. A text that names a size, such as the 16 MiB one matching limits::kMaxText, repeats the
 * figure of its limit and must change with it.
 */
#pragma once

// Every message the preview functions fail with, in one place: callers show
// these texts to the user as they are.
namespace qb::preview::messages {

// Plain text.
inline constexpr char kTextTooLarge[] = "document text exceeds 16 MiB preview limit";
// Given only for an odd byte count after a UTF-16 mark; bad units inside are replaced, not
// refused.
inline constexpr char kInvalidUtf16[] = "invalid UTF-16 document";
// Given for any zero byte in text without a UTF-16 mark, checked after a UTF-8 mark is dropped.
inline constexpr char kBinaryContent[] = "binary content cannot be previewed as text";
// Given when bytes that are not valid UTF-8 also fail as GB18030, including valid GB18030 that
// decodes to U+FFFD.
inline constexpr char kUnsupportedEncoding[] = "unsupported text encoding; use UTF-8, UTF-16 or GB18030";

// Archives and their XML members.
inline constexpr char kInvalidArchive[] = "invalid document archive";
inline constexpr char kTooManyEntries[] = "document contains too many archive entries";
inline constexpr char kExpandsTooFar[] = "document expands beyond 32 MiB preview limit";
inline constexpr char kContentMissing[] = "document content is missing";
inline constexpr char kEntryTooLarge[] = "document entry exceeds preview limit";
inline constexpr char kNoChapters[] = "document has no readable chapters";
inline constexpr char kNoWorksheets[] = "document has no worksheets";
inline constexpr char kNoSlides[] = "document has no slides";
inline constexpr char kNestingTooDeep[] = "document nesting exceeds preview limit";
inline constexpr char kInvalidXml[] = "invalid document XML";
inline constexpr char kInvalidSharedStrings[] = "invalid shared strings XML";
inline constexpr char kInvalidWorksheet[] = "invalid worksheet XML";
inline constexpr char kInvalidCell[] = "invalid worksheet cell";
inline constexpr char kWorksheetTooLarge[] = "worksheet exceeds preview limit";

// RTF.
inline constexpr char kInvalidRtf[] = "invalid RTF document";
inline constexpr char kInvalidRtfEscape[] = "invalid RTF escape";
inline constexpr char kInvalidRtfHexEscape[] = "invalid RTF hex escape";
inline constexpr char kInvalidRtfNumber[] = "invalid RTF control number";
inline constexpr char kInvalidRtfBinaryLength[] = "invalid RTF binary length";
inline constexpr char kInvalidRtfUnicode[] = "invalid RTF Unicode value";
inline constexpr char kInvalidRtfFallback[] = "invalid RTF Unicode fallback";
inline constexpr char kUnsupportedRtfEncoding[] = "unsupported RTF character encoding";
inline constexpr char kInvalidRtfEncoding[] = "invalid RTF character encoding";
inline constexpr char kRtfNestingTooDeep[] = "RTF nesting exceeds preview limit";
inline constexpr char kInvalidRtfNesting[] = "invalid RTF nesting";
inline constexpr char kUnclosedRtfGroup[] = "unclosed RTF group";

}  // namespace qb::preview::messages
