#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace qb::preview {

// `text` read whole as a signed decimal integer with an optional '+' or '-';
// nothing when it is anything else or does not fit in 64 bits.
std::optional<std::int64_t> ParseDecimal(std::string_view text);

}  // namespace qb::preview
