#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace qb {

// One decoded UTF-8 sequence. An invalid or truncated sequence, an overlong
// form, a surrogate or a value above U+10FFFF decodes as U+FFFD of size 1,
// so that every invalid byte counts (and is replaced) on its own.
struct Utf8Rune {
  char32_t code_point;
  size_t size;
};

constexpr char32_t kReplacementChar = 0xFFFD;

// Decodes the first sequence of a non-empty text.
Utf8Rune DecodeUtf8(std::string_view s);

// Number of code points, an invalid byte counting as one.
size_t CountCodePoints(std::string_view s);

// The text with every invalid byte replaced by U+FFFD, which is the form
// the JSON writers give it; valid text comes back unchanged.
std::string ReplaceInvalidUtf8(std::string_view s);

// Appends the UTF-8 form of a code point (U+FFFD for an invalid one).
void AppendUtf8(std::string& out, char32_t code_point);

}  // namespace qb
