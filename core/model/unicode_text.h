#pragma once

#include <string>
#include <string_view>

#include "base/secret.h"

namespace qb::core {

// Unicode-aware text helpers for search, name checks and case-insensitive
// comparison. Bytes that are not valid UTF-8 are never letters or white
// space; case mapping passes them through unchanged.
// Thread contract: pure functions, safe from any thread.

// Appends the text with every code point replaced by its simple lowercase
// mapping (one code point to one, independent of locale). `Text` is
// std::string or ZeroingString.
template <typename Text>
void AppendLowerCase(std::string_view text, Text& out);
extern template void AppendLowerCase(std::string_view text, std::string& out);
extern template void AppendLowerCase(std::string_view text, ZeroingString& out);
std::string LowerCase(std::string_view text);

// Equality under Unicode simple case folding.
bool EqualFold(std::string_view a, std::string_view b);

// The text without leading and trailing Unicode white space.
std::string_view TrimSpace(std::string_view text);
// True when the text holds nothing but Unicode white space (or nothing).
bool IsBlank(std::string_view text);

// True when the text holds a code point U+0000-U+001F or U+007F-U+009F.
bool HasControlCharacter(std::string_view text);

}  // namespace qb::core
