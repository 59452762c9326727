/*
 * Turns the bytes of a plain-text file into UTF-8. A UTF-16 byte order mark sends them through
 * iconv, with U+FFFD written for bad units. Otherwise any zero byte marks the file as binary,
 * valid UTF-8 is kept as it is, and anything else must decode as GB18030 without yielding a
 * replacement character.
 */
#include "preview/decode_text.h"

#include "preview/charset.h"
#include "preview/limits.h"
#include "preview/messages.h"

namespace qb::preview {
namespace {

constexpr std::string_view kUtf16LittleEndianMark = "\xFF\xFE";
constexpr std::string_view kUtf16BigEndianMark = "\xFE\xFF";
constexpr std::string_view kUtf8Mark = "\xEF\xBB\xBF";
constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";

qb::Result<std::string> DecodeUtf16(std::string_view data, const char* encoding) {
  // Only whole two-byte units are taken, so a mark alone (size 2) gives empty text.
  if (data.size() % 2 != 0) return Fail(messages::kInvalidUtf16);
  ASSIGN_OR_RETURN(Converter converter, Converter::Open(encoding, kUtf8));
  std::string text;
  // substr(2) drops the mark so it is not decoded as text, while a second mark after it is
  // converted like any other unit.
  converter.ConvertReplacing(data.substr(2), text, 2, kReplacementCharacter);
  return text;
}

qb::Result<std::string> DecodeGb18030(std::string_view data) {
  ASSIGN_OR_RETURN(Converter converter, Converter::Open(kGb18030, kUtf8));
  std::string text;
  // A sequence that decodes to U+FFFD is as unreadable as an invalid one.
  if (!converter.Convert(data, text) || text.find(kReplacementCharacter) != std::string::npos) {
    return Fail(messages::kUnsupportedEncoding);
  }
  return text;
}

}  // namespace

qb::Result<std::string> decodeText(std::string_view data) {
  // The limit applies to the raw bytes before any decoding, so exactly kMaxText bytes pass.
  if (data.size() > limits::kMaxText) return Fail(messages::kTextTooLarge);
  if (data.starts_with(kUtf16LittleEndianMark)) return DecodeUtf16(data, kUtf16Le);
  if (data.starts_with(kUtf16BigEndianMark)) return DecodeUtf16(data, kUtf16Be);
  if (data.starts_with(kUtf8Mark)) data.remove_prefix(kUtf8Mark.size());
  // This runs after the UTF-8 mark is dropped, and never for UTF-16, where zero bytes are
  // ordinary.
  if (data.find('\0') != std::string_view::npos) return Fail(messages::kBinaryContent);
  if (IsValidUtf8(data)) return std::string(data);
  return DecodeGb18030(data);
}

}  // namespace qb::preview
