#pragma once

#include <iconv.h>

#include <cstddef>
#include <string>
#include <string_view>

#include "base/error.h"

namespace qb::preview {

// Names of the encodings the preview converts between, as iconv knows them.
inline constexpr char kUtf8[] = "UTF-8";
inline constexpr char kUtf16Le[] = "UTF-16LE";
inline constexpr char kUtf16Be[] = "UTF-16BE";
inline constexpr char kGb18030[] = "GB18030";
// UTF-16 in the byte order of this machine, the layout of a std::u16string.
const char* NativeUtf16();

// One iconv conversion. A descriptor carries shift state, so each call of an
// extractor opens its own.
// Thread contract: not safe for concurrent use; use one per thread.
class Converter {
 public:
  static qb::Result<Converter> Open(const char* from, const char* to);

  Converter(Converter&& other) noexcept;
  Converter& operator=(Converter&& other) noexcept;
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;
  ~Converter();

  // Appends the conversion of `input` to `out`. False when `input` holds an
  // invalid or incomplete sequence; `out` then holds what came before it.
  [[nodiscard]] bool Convert(std::string_view input, std::string& out);

  // Appends the conversion of `input` to `out`, writing `replacement` (in the
  // target encoding) for each invalid code unit of `unit_size` bytes and for
  // an incomplete sequence at the end.
  void ConvertReplacing(std::string_view input, std::string& out, std::size_t unit_size,
                        std::string_view replacement);

 private:
  explicit Converter(iconv_t descriptor) : descriptor_(descriptor) {}

  // What stands for each invalid unit of `unit_size` bytes.
  struct Replacement {
    std::size_t unit_size;
    std::string_view text;
  };

  // Converts `input`, appending to `out`, and returns how many bytes were
  // consumed. Without a replacement it stops at the first invalid or
  // incomplete sequence; with one it writes it and resumes after the unit.
  std::size_t Run(std::string_view input, std::string& out, const Replacement* replacement);

  iconv_t descriptor_;
};

// The Unicode code point of one Windows-1252 byte. The five values that code
// page leaves undefined map to the C1 controls of the same value, so the
// decoding never fails.
char16_t Windows1252(unsigned char byte);

bool IsValidUtf8(std::string_view bytes);

}  // namespace qb::preview
