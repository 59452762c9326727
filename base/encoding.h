#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace qb {

// Standard base64 (RFC 4648 alphabet) with "=" padding.
std::string Base64Encode(std::span<const uint8_t> bytes);
std::string Base64Encode(std::string_view bytes);
// Strict: only the standard alphabet, correct padding, no white space.
[[nodiscard]] Result<std::vector<uint8_t>> Base64Decode(std::string_view text);

// The same encoding through a lookup table, several times faster than the
// constant-time codec above but with table lookups that depend on the data.
// Only for data that is not secret, such as cipher texts.
void AppendBase64Public(std::span<const uint8_t> bytes, std::string& out);
std::string Base64EncodePublic(std::span<const uint8_t> bytes);
[[nodiscard]] Result<std::vector<uint8_t>> Base64DecodePublic(std::string_view text);
// The number of bytes the text decodes to (0 for a length that is not a
// multiple of 4), and decoding into a buffer of exactly that size.
size_t Base64DecodedSize(std::string_view text);
[[nodiscard]] Status Base64DecodePublicInto(std::string_view text, std::span<uint8_t> out);

// Lowercase hexadecimal.
std::string HexEncode(std::span<const uint8_t> bytes);
[[nodiscard]] Result<std::vector<uint8_t>> HexDecode(std::string_view text);
// True when the text has exactly `length` characters, each 0-9 or a-f.
bool IsLowerHex(std::string_view text, size_t length);

}  // namespace qb
