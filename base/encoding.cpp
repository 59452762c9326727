/*
 * Base64 and hex encoders and decoders. Base64Encode and Base64Decode use libsodium with the
 * standard alphabet and padding. The Public variants produce the same format in plain C++ from
 * tables built at compile time. Base64DecodedSize gives the exact output size that
 * Base64DecodePublicInto requires. HexEncode writes lower-case digits, HexDecode accepts either
 * case, and IsLowerHex checks a fixed-length lower-case string.
 */
#include "base/encoding.h"

#include <sodium.h>

#include <bit>
#include <cstring>

namespace qb {

std::string Base64Encode(std::span<const uint8_t> bytes) {
  // Empty input returns an empty string without calling the encoder.
  if (bytes.empty()) return {};
  constexpr int kVariant = sodium_base64_VARIANT_ORIGINAL;
  // The length libsodium reports counts a terminating NUL, so 3 input bytes give 5 here and 4
  // characters after the trim.
  std::string out(sodium_base64_encoded_len(bytes.size(), kVariant), '\0');
  sodium_bin2base64(out.data(), out.size(), bytes.data(), bytes.size(), kVariant);
  out.resize(out.size() - 1);  // the encoder's terminating NUL
  return out;
}

std::string Base64Encode(std::string_view bytes) {
  return Base64Encode(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
}

Result<std::vector<uint8_t>> Base64Decode(std::string_view text) {
  // An empty text passes this check and is handled on the next line.
  if (text.size() % 4 != 0) return Fail("illegal base64 data: length is not a multiple of 4");
  if (text.empty()) return std::vector<uint8_t>{};
  // Three bytes per four characters is the most the text can decode to; padding makes `written`
  // smaller, and the resize trims to it.
  std::vector<uint8_t> out(text.size() / 4 * 3);
  size_t written = 0;
  const char* end = nullptr;
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &written, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    // Clears whatever was partly decoded before the buffer is released.
    sodium_memzero(out.data(), out.size());
    return Fail("illegal base64 data at input byte " +
                std::to_string(end == nullptr ? 0 : end - text.data()));
  }
  out.resize(written);
  return out;
}

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

struct DecodeTable {
  int8_t value[256];
  // Every byte outside the alphabet, '=' included, maps to -1.
  constexpr DecodeTable() : value() {
    for (int c = 0; c < 256; ++c) value[c] = -1;
    for (int i = 0; i < 64; ++i) value[static_cast<unsigned char>(kAlphabet[i])] = static_cast<int8_t>(i);
  }
};

// Every pair of characters, indexed by the 12 bits they stand for, laid
// out in memory as the two characters in order.
struct PairTable {
  uint16_t pair[4096];
  constexpr PairTable() : pair() {
    for (int v = 0; v < 4096; ++v) {
      const auto first = static_cast<uint8_t>(kAlphabet[v >> 6]);
      const auto second = static_cast<uint8_t>(kAlphabet[v & 63]);
      // On little-endian machines the first character goes in the low byte, so a memcpy of the
      // uint16_t writes the two characters in order.
      pair[v] = std::endian::native == std::endian::little ? static_cast<uint16_t>(first | second << 8)
                                                            : static_cast<uint16_t>(first << 8 | second);
    }
  }
};
constexpr PairTable kPairTable;

}  // namespace

void AppendBase64Public(std::span<const uint8_t> bytes, std::string& out) {
  const size_t start = out.size();
  out.resize(start + (bytes.size() + 2) / 3 * 4);
  char* dst = out.data() + start;
  const uint8_t* src = bytes.data();
  const size_t n = bytes.size();
  size_t i = 0;
  // Two characters per lookup (12 bits of input), written as one unit
  // through a local copy: writing single chars through `dst` would make the
  // compiler assume each store may change the input. Six bytes at a time
  // while an eight-byte load stays inside the input, then three at a time.
  for (; i + 8 <= n; i += 6, dst += 8) {
    // Two input bytes past the six encoded are loaded and then ignored, which is why the loop
    // needs i + 8 <= n.
    uint64_t w;
    std::memcpy(&w, src + i, sizeof w);
    // After the swap, the first input byte is the top byte of w, so shifts from the top read
    // 12-bit groups in input order.
    if constexpr (std::endian::native == std::endian::little) w = std::byteswap(w);
    const uint16_t octet[4] = {kPairTable.pair[w >> 52], kPairTable.pair[(w >> 40) & 0xfff],
                               kPairTable.pair[(w >> 28) & 0xfff], kPairTable.pair[(w >> 16) & 0xfff]};
    std::memcpy(dst, octet, sizeof octet);
  }
  // For n = 20 the loop above runs at i = 0, 6 and 12, ending at 18. This loop then skips, since
  // 21 > 20, leaving two bytes for the tail. That gives 28 characters, matching (20 + 2) / 3 * 4.
  for (; i + 3 <= n; i += 3, dst += 4) {
    const uint32_t v = static_cast<uint32_t>(src[i]) << 16 | static_cast<uint32_t>(src[i + 1]) << 8 | src[i + 2];
    const uint16_t quad[2] = {kPairTable.pair[v >> 12], kPairTable.pair[v & 0xfff]};
    std::memcpy(dst, quad, sizeof quad);
  }
  // One leftover byte gives two characters and "=="; two give three characters and "=".
  if (i < n) {
    const bool two = i + 1 < n;
    const uint32_t v = static_cast<uint32_t>(src[i]) << 16 | (two ? static_cast<uint32_t>(src[i + 1]) << 8 : 0u);
    *dst++ = kAlphabet[v >> 18];
    *dst++ = kAlphabet[(v >> 12) & 63];
    *dst++ = two ? kAlphabet[(v >> 6) & 63] : '=';
    *dst++ = '=';
  }
}

std::string Base64EncodePublic(std::span<const uint8_t> bytes) {
  std::string out;
  AppendBase64Public(bytes, out);
  return out;
}

size_t Base64DecodedSize(std::string_view text) {
  if (text.size() % 4 != 0) return 0;
  size_t padding = 0;
  // A text of 8 characters ending in "==" decodes to 8 / 4 * 3 - 2 = 4 bytes. A length that is not
  // a multiple of 4 returns 0.
  if (!text.empty() && text.back() == '=') padding = text.size() >= 2 && text[text.size() - 2] == '=' ? 2 : 1;
  return text.size() / 4 * 3 - padding;
}

Status Base64DecodePublicInto(std::string_view text, std::span<uint8_t> out) {
  static constexpr DecodeTable kTable;
  if (text.size() % 4 != 0) return Fail("illegal base64 data: length is not a multiple of 4");
  // The caller must size `out` with Base64DecodedSize; any other size is refused before anything
  // is written.
  if (out.size() != Base64DecodedSize(text)) return Fail("base64 output buffer of the wrong size");
  const size_t padding = text.size() / 4 * 3 - out.size();
  const auto* src = reinterpret_cast<const unsigned char*>(text.data());
  const size_t quads = text.size() / 4;
  uint8_t* dst = out.data();
  for (size_t q = 0; q < quads; ++q, src += 4) {
    const bool last = q + 1 == quads;
    const int a = kTable.value[src[0]];
    const int b = kTable.value[src[1]];
    // Padded positions of the last quad count as 0 instead of being looked up, since '=' maps to
    // -1. A '=' anywhere else fails the check below.
    const int c = last && padding == 2 ? 0 : kTable.value[src[2]];
    const int d = last && padding >= 1 ? 0 : kTable.value[src[3]];
    // The OR is negative exactly when some lookup gave -1; the reported byte is the start of the
    // quad.
    if ((a | b | c | d) < 0) return Fail("illegal base64 data at input byte " + std::to_string(q * 4));
    const uint32_t v = static_cast<uint32_t>(a) << 18 | static_cast<uint32_t>(b) << 12 | static_cast<uint32_t>(c) << 6 |
                       static_cast<uint32_t>(d);
    *dst++ = static_cast<uint8_t>(v >> 16);
    // Stops before the bytes that the padding stands for.
    if (last && padding == 2) break;
    *dst++ = static_cast<uint8_t>(v >> 8);
    if (last && padding == 1) break;
    *dst++ = static_cast<uint8_t>(v);
  }
  return {};
}

Result<std::vector<uint8_t>> Base64DecodePublic(std::string_view text) {
  // A bad length sizes the buffer at 0, and the call then reports the length error.
  std::vector<uint8_t> out(Base64DecodedSize(text));
  RETURN_IF_ERROR(Base64DecodePublicInto(text, out));
  return out;
}

std::string HexEncode(std::span<const uint8_t> bytes) {
  // The encoder always emits lower-case digits, two per byte, high nibble first.
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (uint8_t b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 0xF];
  }
  return out;
}

Result<std::vector<uint8_t>> HexDecode(std::string_view text) {
  if (text.size() % 2 != 0) return Fail("invalid hex length");
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::vector<uint8_t> out(text.size() / 2);
  for (size_t i = 0; i < out.size(); ++i) {
    const int hi = nibble(text[2 * i]);
    const int lo = nibble(text[2 * i + 1]);
    // Any character outside 0-9, a-f and A-F fails the whole decode.
    if (hi < 0 || lo < 0) return Fail("invalid hex digit");
    out[i] = static_cast<uint8_t>(hi << 4 | lo);
  }
  return out;
}

// Requires the exact length and only '0'-'9' and 'a'-'f'; upper-case digits are rejected.
bool IsLowerHex(std::string_view text, size_t length) {
  if (text.size() != length) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

}  // namespace qb
