#include "core/model/unicode_text.h"

#include <unicode/uchar.h>

#include <bitset>
#include <cstdint>
#include <cstring>
#include <span>

#include "base/utf8.h"

namespace qb::core {
namespace {

// One step of a walk over UTF-8: the code point, or -1 for an invalid byte
// (DecodeUtf8 reports those as U+FFFD of size 1, like a real U+FFFD of
// size 3, so the size tells them apart).
struct Step {
  UChar32 code_point;
  size_t size;
};

Step Next(std::string_view rest) {
  const auto b0 = static_cast<unsigned char>(rest[0]);
  if (b0 < 0x80) return {b0, 1};
  const Utf8Rune rune = DecodeUtf8(rest);
  if (rune.code_point == kReplacementChar && rune.size == 1) return {-1, 1};
  return {static_cast<UChar32>(rune.code_point), rune.size};
}

bool IsSpace(UChar32 c) { return c >= 0 && u_isUWhiteSpace(c); }

// Where the run of ASCII bytes that starts at `from` ends.
size_t AsciiRunEnd(std::string_view text, size_t from) {
  constexpr uint64_t kHighBits = 0x8080808080808080ULL;
  size_t end = from;
  for (uint64_t word; end + sizeof word <= text.size(); end += sizeof word) {
    std::memcpy(&word, text.data() + end, sizeof word);
    if ((word & kHighBits) != 0) break;
  }
  while (end < text.size() && static_cast<unsigned char>(text[end]) < 0x80) ++end;
  return end;
}

// Maps 'A'-'Z' to 'a'-'z' in place. Every byte is written, so the loop has
// no branch and is vectorised.
void LowerAscii(std::span<unsigned char> bytes) {
  for (unsigned char& c : bytes) c = static_cast<unsigned char>(c + ((static_cast<unsigned char>(c - 'A') < 26) << 5));
}

// The code points of the Basic Multilingual Plane that have a lowercase
// mapping (about a thousand). Read once from ICU on first use, so that the
// rest of the plane (Greek lowercase, CJK, Hangul and so on) is recognised
// by one bit rather than a case lookup per code point.
const std::bitset<0x10000>& BmpWithLowerCase() {
  static const std::bitset<0x10000> mapped = [] {
    std::bitset<0x10000> bits;
    for (UChar32 c = 0; c < 0x10000; ++c) bits.set(static_cast<size_t>(c), u_tolower(c) != c);
    return bits;
  }();
  return mapped;
}

// The code point's simple lowercase mapping; invalid bytes (-1) stay as
// they are.
UChar32 ToLower(UChar32 c, const std::bitset<0x10000>& bmp_with_lower) {
  if (c < 0 || (c < 0x10000 && !bmp_with_lower[static_cast<size_t>(c)])) return c;
  return u_tolower(c);
}

// Appends the lowercase of `text` one code point at a time.
template <typename Text>
void AppendLowerCaseByCodePoint(std::string_view text, const std::bitset<0x10000>& bmp_with_lower, Text& out) {
  std::string encoded;
  for (size_t i = 0; i < text.size();) {
    const Step step = Next(text.substr(i));
    const UChar32 lower = ToLower(step.code_point, bmp_with_lower);
    if (lower == step.code_point) {
      out.append(text.data() + i, step.size);
    } else {
      encoded.clear();
      AppendUtf8(encoded, static_cast<char32_t>(lower));
      out.append(encoded);
    }
    i += step.size;
  }
}

}  // namespace

template <typename Text>
void AppendLowerCase(std::string_view text, Text& out) {
  // Search lowercases every clip when its view is made, so the common cases
  // are kept cheap. The text is copied and its ASCII letters mapped in one
  // pass the compiler turns into vector code (the bytes of longer UTF-8
  // sequences are all 0x80 or above, which it leaves alone); then the code
  // points beyond ASCII are visited, found eight bytes at a time: most have
  // no lowercase mapping, and nearly all the others map to one of the same
  // encoded length, written over them in place.
  const std::bitset<0x10000>& bmp_with_lower = BmpWithLowerCase();
  const size_t from = out.size();
  out.append(text);
  LowerAscii(std::span(reinterpret_cast<unsigned char*>(out.data()) + from, text.size()));
  std::string encoded;
  for (size_t i = AsciiRunEnd(text, 0); i < text.size(); i = AsciiRunEnd(text, i)) {
    const Step step = Next(text.substr(i));
    const UChar32 lower = ToLower(step.code_point, bmp_with_lower);
    if (lower != step.code_point) {
      encoded.clear();
      AppendUtf8(encoded, static_cast<char32_t>(lower));
      if (encoded.size() != step.size) {
        // A mapping that changes the length: the rest goes code point by
        // code point.
        out.resize(from + i);
        AppendLowerCaseByCodePoint(text.substr(i), bmp_with_lower, out);
        return;
      }
      std::memcpy(out.data() + from + i, encoded.data(), encoded.size());
    }
    i += step.size;
  }
}

template void AppendLowerCase(std::string_view text, std::string& out);
template void AppendLowerCase(std::string_view text, ZeroingString& out);

std::string LowerCase(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  AppendLowerCase(text, out);
  return out;
}

bool EqualFold(std::string_view a, std::string_view b) {
  size_t i = 0;
  size_t j = 0;
  while (i < a.size() && j < b.size()) {
    const Step x = Next(a.substr(i));
    const Step y = Next(b.substr(j));
    if (x.code_point < 0 || y.code_point < 0) {
      if (x.code_point != y.code_point || a[i] != b[j]) return false;
    } else if (u_foldCase(x.code_point, U_FOLD_CASE_DEFAULT) != u_foldCase(y.code_point, U_FOLD_CASE_DEFAULT)) {
      return false;
    }
    i += x.size;
    j += y.size;
  }
  return i == a.size() && j == b.size();
}

std::string_view TrimSpace(std::string_view text) {
  size_t begin = text.size();
  size_t end = 0;
  size_t i = 0;
  while (i < text.size()) {
    const Step step = Next(text.substr(i));
    if (!IsSpace(step.code_point)) {
      if (begin == text.size()) begin = i;
      end = i + step.size;
    }
    i += step.size;
  }
  return begin == text.size() ? std::string_view() : text.substr(begin, end - begin);
}

bool IsBlank(std::string_view text) { return TrimSpace(text).empty(); }

bool HasControlCharacter(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    const Step step = Next(text.substr(i));
    if ((step.code_point >= 0 && step.code_point <= 0x1F) || (step.code_point >= 0x7F && step.code_point <= 0x9F)) {
      return true;
    }
    i += step.size;
  }
  return false;
}

}  // namespace qb::core
