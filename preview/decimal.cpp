#include "preview/decimal.h"

#include <charconv>

namespace qb::preview {

std::optional<std::int64_t> ParseDecimal(std::string_view text) {
  // from_chars takes a '-' but no '+'; a '+' is dropped unless a sign follows it.
  if (text.starts_with('+')) {
    text.remove_prefix(1);
    if (text.starts_with('-')) return std::nullopt;
  }
  std::int64_t value = 0;
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  if (error != std::errc() || stop != end) return std::nullopt;
  return value;
}

}  // namespace qb::preview
