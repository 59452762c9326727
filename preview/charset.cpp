#include "preview/charset.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <utility>

#include "base/utf8.h"

namespace qb::preview {
namespace {

// The conversions used here write at most two bytes per input byte; the room
// for them, plus this much, is made before each call, and iconv asks for
// more with E2BIG should it ever need it.
constexpr std::size_t kOutputSlack = 16;
// The most input handed to one iconv call.
constexpr std::size_t kInputWindow = 64 * 1024;

// Windows-1252 differs from Latin-1 only in 0x80-0x9F.
constexpr std::array<char16_t, 32> kWindows1252High = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,  //
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,  //
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  //
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

}  // namespace

const char* NativeUtf16() {
  return std::endian::native == std::endian::little ? kUtf16Le : kUtf16Be;
}

qb::Result<Converter> Converter::Open(const char* from, const char* to) {
  iconv_t descriptor = iconv_open(to, from);
  if (descriptor == reinterpret_cast<iconv_t>(-1)) {
    return Fail(SystemError(errno).Wrap(std::string("cannot convert from ") + from + " to " + to));
  }
  return Converter(descriptor);
}

Converter::Converter(Converter&& other) noexcept
    : descriptor_(std::exchange(other.descriptor_, reinterpret_cast<iconv_t>(-1))) {}

Converter& Converter::operator=(Converter&& other) noexcept {
  std::swap(descriptor_, other.descriptor_);
  return *this;
}

Converter::~Converter() {
  if (descriptor_ != reinterpret_cast<iconv_t>(-1)) iconv_close(descriptor_);
}

std::size_t Converter::Run(std::string_view input, std::string& out, const Replacement* replacement) {
  iconv(descriptor_, nullptr, nullptr, nullptr, nullptr);  // start from the initial state
  // iconv's interface is not const-correct; it only reads the input.
  char* in = const_cast<char*>(input.data());
  std::size_t in_left = input.size();
  std::size_t used = out.size();
  // The room is made once for the whole input and only ever doubled, and
  // conversion resumes where it stopped, in windows of bounded size (an
  // iconv that looks at all the input it is given would otherwise cost the
  // rest of the input at every invalid unit), so the work stays linear.
  out.resize(used + in_left * 2 + kOutputSlack);
  while (in_left > 0) {
    std::size_t window_left = std::min(in_left, kInputWindow);
    const std::size_t window = window_left;
    char* out_ptr = out.data() + used;
    std::size_t out_left = out.size() - used;
    const std::size_t result = iconv(descriptor_, &in, &window_left, &out_ptr, &out_left);
    in_left -= window - window_left;
    used = static_cast<std::size_t>(out_ptr - out.data());
    if (result != static_cast<std::size_t>(-1)) continue;
    if (errno == E2BIG) {
      out.resize(out.size() * 2);
      continue;
    }
    // A sequence cut by the window's end is read whole by the next window.
    if (errno == EINVAL && in_left > window_left) continue;
    // An invalid unit, or an incomplete sequence at the end.
    if (replacement == nullptr) break;
    if (out.size() - used < replacement->text.size()) out.resize(out.size() * 2 + replacement->text.size());
    std::copy(replacement->text.begin(), replacement->text.end(), out.begin() + static_cast<std::ptrdiff_t>(used));
    used += replacement->text.size();
    const std::size_t skipped = std::min(replacement->unit_size, in_left);
    in += skipped;
    in_left -= skipped;
    iconv(descriptor_, nullptr, nullptr, nullptr, nullptr);
  }
  out.resize(used);
  return input.size() - in_left;
}

bool Converter::Convert(std::string_view input, std::string& out) {
  return Run(input, out, nullptr) == input.size();
}

void Converter::ConvertReplacing(std::string_view input, std::string& out, std::size_t unit_size,
                                 std::string_view replacement) {
  const Replacement with{unit_size, replacement};
  Run(input, out, &with);
}

char16_t Windows1252(unsigned char byte) {
  if (byte >= 0x80 && byte < 0xA0) return kWindows1252High[byte - 0x80];
  return byte;
}

bool IsValidUtf8(std::string_view bytes) {
  while (!bytes.empty()) {
    const Utf8Rune rune = DecodeUtf8(bytes);
    // A replacement character of one byte marks an invalid byte.
    if (rune.code_point == kReplacementChar && rune.size == 1) return false;
    bytes.remove_prefix(rune.size);
  }
  return true;
}

}  // namespace qb::preview
