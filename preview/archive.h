#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace qb::preview {

// The preview text of a ZIP-based document, chosen by its lower-case
// extension: the text of Office Open XML word-processing, spreadsheet and
// presentation files, of OpenDocument files and EPUB books, or the listing of
// a plain ".zip". No entry may declare more than 32 MiB, nor all together;
// the text is at most 16 MiB. The first failure ends the extraction.
// Pure; safe to call from any number of threads at once.
[[nodiscard]] qb::Result<std::string> archiveText(std::string_view extension,
                                                  std::string_view data);

// The number that orders numbered members such as sheet10.xml after
// sheet9.xml: the digits after the leading lower-case letters of the last
// path element, without ".xml"; 0 when they are no decimal integer.
std::int64_t number(std::string_view name);

}  // namespace qb::preview
