#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace qb::preview {

// The plain text of an RTF document as UTF-8. A single pass over the bytes
// that follows groups and a fixed set of control words: it drops non-text
// destinations (font and colour tables, style sheets, pictures, field
// instructions, ...), honours Unicode escapes and their fallback characters,
// decodes 8-bit text in code page 1252 or 936/54936 and ignores formatting.
// Groups nest at most 256 deep; the text is at most 16 MiB.
// Pure; safe to call from any number of threads at once.
[[nodiscard]] qb::Result<std::string> rtfText(std::string_view data);

}  // namespace qb::preview
