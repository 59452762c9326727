#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qb::json {

// The text of the value of the top-level member `key` of the JSON object in
// `text`, exactly as it stands there, or nothing when the member is absent
// (the last one when the key repeats). `text` must already have been read
// successfully by Parse.
[[nodiscard]] std::optional<std::string_view> RawMember(std::string_view text, std::string_view key);

// A JSON text as the standard writer would put it out without reordering
// anything: white space outside strings removed; inside strings "<", ">",
// "&", U+2028 and U+2029 escaped and invalid UTF-8 written as \ufffd. Other
// escapes, member order and number text stay as they are.
[[nodiscard]] std::string CompactStandard(std::string_view text);

}  // namespace qb::json
