#pragma once

#include <cstddef>

// The sizes every extractor holds to, so that hostile input never costs more
// memory or time than a legitimate document of the same size.
namespace qb::preview::limits {

// Largest extracted text handed to the caller.
inline constexpr std::size_t kMaxText = 16 * 1024 * 1024;

}  // namespace qb::preview::limits
