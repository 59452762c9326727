/*
 * Decodes, counts, encodes and repairs UTF-8 text. DecodeUtf8 reads one sequence and reports its
 * length, giving U+FFFD of length 1 for anything invalid. CountCodePoints and ReplaceInvalidUtf8
 * walk the text by those lengths, and ReplaceInvalidUtf8 writes each replacement through
 * AppendUtf8.
 */
#include "base/utf8.h"

namespace qb {

Utf8Rune DecodeUtf8(std::string_view s) {
  // Reads s[0] without a check, so the text must not be empty; the cast keeps bytes above 0x7F
  // positive whatever the signedness of char.
  const auto b0 = static_cast<unsigned char>(s[0]);
  if (b0 < 0x80) return {b0, 1};
  size_t need;
  char32_t cp;
  char32_t min;
  // 0xC0 and 0xC1 could only start overlong two-byte forms, and lead bytes above 0xF4 could only
  // give values past U+10FFFF, so both fall to the invalid branch.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1, cp = b0 & 0x1F, min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2, cp = b0 & 0x0F, min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3, cp = b0 & 0x07, min = 0x10000;
  } else {
    return {kReplacementChar, 1};
  }
  if (s.size() <= need) return {kReplacementChar, 1};
  for (size_t k = 1; k <= need; ++k) {
    const auto b = static_cast<unsigned char>(s[k]);
    if ((b & 0xC0) != 0x80) return {kReplacementChar, 1};
    // Each continuation byte adds six bits: E2 82 AC gives 0x2, then 0x82, then 0x20AC.
    cp = (cp << 6) | (b & 0x3F);
  }
  // An overlong form such as E0 80 80 decodes to 0, which is below its minimum of 0x800, so it is
  // rejected.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return {kReplacementChar, 1};
  return {cp, need + 1};
}

size_t CountCodePoints(std::string_view s) {
  size_t count = 0;
  size_t i = 0;
  while (i < s.size()) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
    } else {
      i += DecodeUtf8(s.substr(i)).size;
    }
    ++count;
  }
  return count;
}

void AppendUtf8(std::string& out, char32_t cp) {
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = kReplacementChar;
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

std::string ReplaceInvalidUtf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    size_t ascii = i;
    while (ascii < s.size() && static_cast<unsigned char>(s[ascii]) < 0x80) ++ascii;
    out.append(s.substr(i, ascii - i));
    if (ascii == s.size()) break;
    const Utf8Rune rune = DecodeUtf8(s.substr(ascii));
    // A real U+FFFD in the text is three bytes long; an invalid byte is one.
    if (rune.size == 1) {
      AppendUtf8(out, kReplacementChar);
    } else {
      out.append(s.substr(ascii, rune.size));
    }
    i = ascii + rune.size;
  }
  return out;
}

}  // namespace qb
