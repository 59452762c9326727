#pragma once

#include <string_view>

#include "base/error.h"
#include "preview/byte_source.h"

namespace qb::preview {

// The attributes of one element start, as expat hands them over: a null
// terminated array of alternating names and values.
class XmlAttributes {
 public:
  explicit XmlAttributes(const char** pairs) : pairs_(pairs) {}

  // The value of the attribute with this local name, or empty.
  std::string_view Find(std::string_view local_name) const;

 private:
  const char** pairs_;
};

// Receives the tokens of one document in order. Element names are local
// names: namespaces are resolved, and then only the local part is compared.
// A handler that fails ends the reading with its error.
class XmlHandler {
 public:
  virtual ~XmlHandler() = default;
  virtual qb::Status StartElement(std::string_view local_name, const XmlAttributes& attributes) = 0;
  virtual qb::Status EndElement(std::string_view local_name) = 0;
  virtual qb::Status Text(std::string_view text) = 0;
  // The message for a document that is not well-formed at this point.
  virtual const char* MalformedMessage() const = 0;
};

// Reads the bytes of `source` as one strict, namespace-aware XML 1.0 document
// in UTF-8, parsing each block as it arrives. Refused as malformed: another
// declared encoding, invalid UTF-8, any entity declaration or reference
// except the predefined and numeric ones, and every well-formedness fault.
// Comments, processing instructions and declarations are skipped; CDATA
// sections arrive as text. A failure of the source ends the reading with
// its error.
[[nodiscard]] qb::Status ReadXml(ByteSource& source, XmlHandler& handler);

}  // namespace qb::preview
