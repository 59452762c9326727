#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace qb::preview {

// What a file is, as far as the preview is concerned.
enum class Kind { kText, kDocument, kRtf, kPdf, kImage, kMedia, kUnsupported };

// The kind's name as the host application knows it ("text", "document", ...).
std::string_view KindName(Kind kind);

// The preview of one file.
struct Preview {
  Kind kind = Kind::kUnsupported;
  std::string text;        // the text of the kinds "text" and "document"
  std::string plain_text;  // the text of the kind "rtf"
};

// What Document gives: the preview, which always names the kind, and beside
// it the failure of the text extraction, if any (the preview then has no text).
struct DocumentPreview {
  Preview result;
  qb::Status status;
};

// Classifies `data` by the extension of `name` and extracts the text of the
// kinds that have one. PDF, images, media and unsupported files are only
// classified; their bytes are not looked at.
// Pure; safe to call from any number of threads at once.
[[nodiscard]] DocumentPreview Document(std::string_view name, std::string_view data);

}  // namespace qb::preview
