#pragma once

#include <cstddef>
#include <string_view>

#include "base/error.h"
#include "base/json/value.h"
#include "base/secret.h"
#include "bridge/outcome.h"

// What the handlers share about clip records and content on their way to
// and from the host. A record's text members are read with qb::str, which
// gives the empty text for anything that is not text.
namespace qb::bridge::handlers {

// Removes the clip's attachment key: it never leaves the process.
void Sanitize(json::Value& clip);

// The number of entries of the record's "parts" list; 0 when it has none.
size_t LenParts(const json::Value& clip);

// Content the host sent as standard padded base64. The decoded bytes are
// wiped when the caller drops them; a malformed text fails before any use.
[[nodiscard]] Result<WipedString> DecodeContent(std::string_view base64);

// The answer for a new clip: the record without its attachment key.
Outcome NewClip(Result<json::Value> clip);

}  // namespace qb::bridge::handlers
