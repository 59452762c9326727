#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "preview/byte_source.h"
#include "preview/shared_strings.h"

// Text of the XML members of office documents and e-books. Every function is
// pure and safe to call from any number of threads at once; all of them read
// through ReadXml, so they share its strictness. Each reads either a whole
// document in memory or one that arrives block by block from a source.
namespace qb::preview {

// The character data of an XML document, with tabs and line breaks where
// word-processing, spreadsheet, presentation and HTML elements imply them.
// Elements nest at most 256 deep.
[[nodiscard]] qb::Result<std::string> xmlText(ByteSource& source);
[[nodiscard]] qb::Result<std::string> xmlText(std::string_view data);

// The items of a spreadsheet's shared-string table, in order: each item's
// text is the text of all its "t" elements, formatted runs and phonetic hints
// included.
[[nodiscard]] qb::Result<SharedStrings> sharedStrings(ByteSource& source);
[[nodiscard]] qb::Result<SharedStrings> sharedStrings(std::string_view data);

// The cells of one worksheet, one "reference: text" per cell and one line per
// row; shared-string cells show their string from `shared`.
[[nodiscard]] qb::Result<std::string> sheetText(ByteSource& source,
                                                const SharedStrings& shared);
[[nodiscard]] qb::Result<std::string> sheetText(std::string_view data,
                                                const SharedStrings& shared);

}  // namespace qb::preview
